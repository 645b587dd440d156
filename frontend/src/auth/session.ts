import { DEFAULT_BACKEND_URL } from '../config';
import { KEYS, removeKeys, type KeyValueStore } from '../storage';

export interface SignedIn {
  token: string;
  username: string;
}

const RESTORE_KEYS = [KEYS.authToken, KEYS.tokenExpiresAt, KEYS.userId, KEYS.username];
const STALE_KEYS = [KEYS.authToken, KEYS.userId, KEYS.username, KEYS.tokenExpiresAt, KEYS.refreshToken];
const SIGN_OUT_KEYS = [...STALE_KEYS, KEYS.serverUrl];

export function baseUrl(store: Pick<KeyValueStore, 'getItem'>): string {
  return store.getItem(KEYS.serverUrl) || DEFAULT_BACKEND_URL;
}

// A stored sign-in is kept only while its expiry lies ahead; an expired or unreadable one is
// cleared so that the sign-in screen starts clean.
export function restoreSignIn(store: KeyValueStore, now: number): SignedIn | null {
  if (RESTORE_KEYS.some((key) => !store.getItem(key))) return null;
  const expiresAt = Date.parse(store.getItem(KEYS.tokenExpiresAt) ?? '');
  if (expiresAt > now) {
    return { token: store.getItem(KEYS.authToken) ?? '', username: store.getItem(KEYS.username) ?? '' };
  }
  removeKeys(store, STALE_KEYS);
  return null;
}

export function signOut(store: KeyValueStore): void {
  removeKeys(store, SIGN_OUT_KEYS);
}

// 401 "invalid token" / "token expired" from the server list: forget the sign-in, keep the rest.
export function dropRejectedToken(store: KeyValueStore): void {
  removeKeys(store, RESTORE_KEYS);
}

export interface StoredLogin {
  token: string;
  user_id?: string;
  username?: string;
  expires_at?: string;
  refresh_token?: string;
}

// Signing in always records the default back end, whatever was stored before.
export function storeSignIn(store: KeyValueStore, login: StoredLogin): void {
  store.setItem(KEYS.authToken, login.token);
  store.setItem(KEYS.userId, login.user_id ?? '');
  store.setItem(KEYS.username, login.username ?? '');
  store.setItem(KEYS.serverUrl, DEFAULT_BACKEND_URL);
  store.setItem(KEYS.tokenExpiresAt, login.expires_at ?? '');
  if (login.refresh_token) store.setItem(KEYS.refreshToken, login.refresh_token);
}
