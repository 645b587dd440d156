// Keys of the web view's persistent storage shared by sign-in, refresh and the main screen.
export const KEYS = {
  authToken: 'auth_token',
  refreshToken: 'refresh_token',
  tokenExpiresAt: 'token_expires_at',
  userId: 'user_id',
  username: 'username',
  serverUrl: 'server_url',
  rememberMe: 'remember_me',
  savedUsername: 'saved_username',
  savedPassword: 'saved_password',
  sniRotationEnabled: 'sni_rotation_enabled',
} as const;

export type KeyValueStore = Pick<Storage, 'getItem' | 'setItem' | 'removeItem'>;

export function removeKeys(store: KeyValueStore, keys: readonly string[]): void {
  for (const key of keys) store.removeItem(key);
}
