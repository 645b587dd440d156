import type { KeyValueStore } from './storage';

const VERSION_KEY = 'app-version';

interface Attributes {
  getAttribute(name: string): string | null;
  setAttribute(name: string, value: string): void;
}

export interface StartupEnvironment {
  document: {
    querySelector(selector: string): Pick<Attributes, 'getAttribute'> | null;
    querySelectorAll(selector: string): Iterable<Attributes>;
  };
  storage: KeyValueStore;
  serviceWorker?: { getRegistrations(): Promise<readonly { unregister(): Promise<boolean> }[]> };
  caches?: { keys(): Promise<string[]>; delete(name: string): Promise<boolean> };
  reload(): void;
  now(): number;
}

// A page build that was cached anywhere must never outlive a new one: drop service workers and
// caches, reload once when the build changed, and make stylesheet URLs unique per build.
// Returns false when the page is being reloaded and must not start.
export function prepareFreshPage(env: StartupEnvironment): boolean {
  env.serviceWorker
    ?.getRegistrations()
    .then((registrations) => registrations.forEach((registration) => void registration.unregister()))
    .catch(() => {});
  env.caches
    ?.keys()
    .then((names) => names.forEach((name) => void env.caches?.delete(name)))
    .catch(() => {});

  const version = env.document.querySelector('meta[name="app-version"]')?.getAttribute('content') || '';
  const stored = env.storage.getItem(VERSION_KEY);
  if (version && stored !== version) {
    env.storage.setItem(VERSION_KEY, version);
    if (stored !== null) {
      env.reload();
      return false;
    }
  }

  const stamp = version || String(env.now());
  for (const link of env.document.querySelectorAll('link[rel="stylesheet"]')) {
    const href = link.getAttribute('href') ?? '';
    link.setAttribute('href', `${href.split('?')[0]}?v=${stamp}`);
  }
  return true;
}

export function browserStartupEnvironment(): StartupEnvironment {
  return {
    document,
    storage: localStorage,
    serviceWorker: 'serviceWorker' in navigator ? navigator.serviceWorker : undefined,
    caches: typeof caches === 'undefined' ? undefined : caches,
    reload: () => window.location.reload(),
    now: Date.now,
  };
}
