import { app } from '../bridge/app';
import type { KeyValueStore } from '../storage';

export const VERSION_TOKEN_TTL_MS = 210_000;

export function versionTokenKey(base: string): string {
  return `version_token_${base}`;
}

function cachedVersionToken(store: KeyValueStore, base: string, now: number): string {
  const key = versionTokenKey(base);
  const raw = store.getItem(key);
  if (!raw) return '';
  try {
    const entry = JSON.parse(raw) as { token?: unknown; expiresAt?: unknown };
    if (typeof entry.token === 'string' && entry.token && typeof entry.expiresAt === 'number' && entry.expiresAt > now) {
      return entry.token;
    }
  } catch {
    // An unreadable entry is dropped like an expired one.
  }
  store.removeItem(key);
  return '';
}

// The application's answer is cached for 3.5 minutes; an empty answer means the back end
// refused, and requests then go without the header.
export async function fetchVersionToken(store: KeyValueStore, base: string, now: () => number = Date.now): Promise<string> {
  let token = '';
  try {
    token = (await app.GetVersionToken(base)) ?? '';
  } catch (error) {
    console.error('[VersionToken] GetVersionToken failed:', (error as Error).message);
    return '';
  }
  if (token) {
    store.setItem(versionTokenKey(base), JSON.stringify({ token, expiresAt: now() + VERSION_TOKEN_TTL_MS }));
  }
  return token;
}

export async function versionToken(store: KeyValueStore, base: string, now: () => number = Date.now): Promise<string> {
  return cachedVersionToken(store, base, now()) || fetchVersionToken(store, base, now);
}
