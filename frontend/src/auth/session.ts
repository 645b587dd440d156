import { DEFAULT_BACKEND_URL } from '../config';
import { KEYS, removeKeys, type KeyValueStore } from '../storage';

// Earlier versions of the page kept the tokens in the web view's storage, readable on disk; the
// application holds them now, so what an earlier version left is removed.
const LEGACY_SESSION_KEYS = [KEYS.authToken, KEYS.refreshToken, KEYS.tokenExpiresAt, KEYS.userId, KEYS.username];

export function baseUrl(store: Pick<KeyValueStore, 'getItem'>): string {
  return store.getItem(KEYS.serverUrl) || DEFAULT_BACKEND_URL;
}

export function forgetLegacySession(store: KeyValueStore): void {
  removeKeys(store, LEGACY_SESSION_KEYS);
}

// Signing in always records the default back end, whatever was stored before.
export function rememberBackend(store: KeyValueStore): void {
  store.setItem(KEYS.serverUrl, DEFAULT_BACKEND_URL);
}

export function signOut(store: KeyValueStore): void {
  removeKeys(store, [...LEGACY_SESSION_KEYS, KEYS.serverUrl]);
}
