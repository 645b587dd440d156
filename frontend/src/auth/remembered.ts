import { app } from '../bridge/app';
import { KEYS, removeKeys, type KeyValueStore } from '../storage';

export interface Remembered {
  username: string;
  password: string;
}

interface SecretBox {
  protect(text: string): Promise<string>;
  unprotect(text: string): Promise<string>;
}

const applicationBox: SecretBox = { protect: app.ProtectSecret, unprotect: app.UnprotectSecret };

// The password is stored only in the form the operating system's per-user protection gives
// it; when protection is unavailable the password is not remembered at all.
export async function rememberCredentials(
  store: KeyValueStore,
  username: string,
  password: string,
  box: SecretBox = applicationBox,
): Promise<void> {
  store.setItem(KEYS.savedUsername, username);
  store.setItem(KEYS.rememberMe, 'true');
  try {
    store.setItem(KEYS.savedPassword, await box.protect(password));
  } catch (error) {
    store.removeItem(KEYS.savedPassword);
    console.error('[Login] password not remembered:', (error as Error).message);
  }
}

export function forgetCredentials(store: KeyValueStore): void {
  removeKeys(store, [KEYS.savedUsername, KEYS.savedPassword, KEYS.rememberMe]);
}

export async function recallCredentials(store: KeyValueStore, box: SecretBox = applicationBox): Promise<Remembered | null> {
  const username = store.getItem(KEYS.savedUsername);
  if (store.getItem(KEYS.rememberMe) !== 'true' || !username) return null;
  const protectedPassword = store.getItem(KEYS.savedPassword);
  let password = '';
  if (protectedPassword) {
    try {
      password = await box.unprotect(protectedPassword);
    } catch (error) {
      console.error('[Login] remembered password unreadable:', (error as Error).message);
    }
  }
  return { username, password };
}
