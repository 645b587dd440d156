import { describe, expect, it, vi } from 'vitest';
import { MemoryStore } from './test_support/memory_store';
import { prepareFreshPage, type StartupEnvironment } from './startup';

class FakeElement {
  constructor(private readonly attributes: Record<string, string>) {}
  getAttribute(name: string) {
    return this.attributes[name] ?? null;
  }
  setAttribute(name: string, value: string) {
    this.attributes[name] = value;
  }
}

function environment(version: string | null, stored: string | null, hrefs: string[]) {
  const links = hrefs.map((href) => new FakeElement({ rel: 'stylesheet', href }));
  const unregister = vi.fn(async () => true);
  const deleteCache = vi.fn(async () => true);
  const env: StartupEnvironment = {
    document: {
      querySelector: () => (version === null ? null : new FakeElement({ content: version })),
      querySelectorAll: () => links,
    },
    storage: new MemoryStore(stored === null ? {} : { 'app-version': stored }),
    serviceWorker: { getRegistrations: async () => [{ unregister }, { unregister }] },
    caches: { keys: async () => ['old-build'], delete: deleteCache },
    reload: vi.fn(),
    now: () => 1700000000000,
  };
  return { env, links, unregister, deleteCache };
}

describe('prepareFreshPage', () => {
  it.each([
    ['first start stores the build', 'b2', null, true, 'b2'],
    ['same build', 'b2', 'b2', true, 'b2'],
    ['new build reloads once', 'b2', 'b1', false, 'b2'],
    ['no build stamp leaves storage alone', null, 'b1', true, 'b1'],
  ])('%s', (_name, version, stored, starts, kept) => {
    const { env } = environment(version, stored, []);
    expect(prepareFreshPage(env)).toBe(starts);
    expect(env.reload).toHaveBeenCalledTimes(starts ? 0 : 1);
    expect(env.storage.getItem('app-version')).toBe(kept);
  });

  it.each([
    ['the build', 'b2', ['/app.css', '/app.css?v=old&x=1'], ['/app.css?v=b2', '/app.css?v=b2']],
    ['the time without a build', null, ['/app.css'], ['/app.css?v=1700000000000']],
  ])('stylesheet links carry %s', (_name, version, hrefs, expected) => {
    const { env, links } = environment(version, version, hrefs);
    prepareFreshPage(env);
    expect(links.map((link) => link.getAttribute('href'))).toEqual(expected);
  });

  it('unregisters every service worker and deletes every cache', async () => {
    const { env, unregister, deleteCache } = environment('b2', 'b2', []);
    prepareFreshPage(env);
    await vi.waitFor(() => {
      expect(unregister).toHaveBeenCalledTimes(2);
      expect(deleteCache).toHaveBeenCalledWith('old-build');
    });
  });
});
