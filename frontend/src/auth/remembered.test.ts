import { describe, expect, it } from 'vitest';
import { MemoryStore } from '../test_support/memory_store';
import { forgetCredentials, recallCredentials, rememberCredentials } from './remembered';

const box = {
  protect: async (text: string) => `sealed:${[...text].reverse().join('')}`,
  unprotect: async (text: string) => {
    if (!text.startsWith('sealed:')) throw new Error('not sealed by this user');
    return [...text.slice(7)].reverse().join('');
  },
};
const brokenBox = {
  protect: async () => Promise.reject(new Error('Operation ProtectSecret is not available')),
  unprotect: async () => Promise.reject(new Error('Operation UnprotectSecret is not available')),
};

describe('remembered credentials', () => {
  it('keep only the protected password and read it back', async () => {
    const store = new MemoryStore();
    await rememberCredentials(store, 'demo', 'secret-pass', box);
    expect(store.getItem('saved_password')).toBe('sealed:ssap-terces');
    expect(store.getItem('remember_me')).toBe('true');
    await expect(recallCredentials(store, box)).resolves.toEqual({ username: 'demo', password: 'secret-pass' });
  });

  it.each([
    ['nothing remembered', {}, null],
    ['not asked to remember', { saved_username: 'demo', remember_me: 'false' }, null],
    ['password that cannot be unsealed', { saved_username: 'demo', remember_me: 'true', saved_password: 'plain' }, { username: 'demo', password: '' }],
    ['user name only', { saved_username: 'demo', remember_me: 'true' }, { username: 'demo', password: '' }],
  ])('%s', async (_name, stored, recalled) => {
    await expect(recallCredentials(new MemoryStore(stored), box)).resolves.toEqual(recalled);
  });

  it('without protection the password is not stored at all', async () => {
    const store = new MemoryStore({ saved_password: 'sealed:old' });
    await rememberCredentials(store, 'demo', 'secret-pass', brokenBox);
    expect(Object.fromEntries(store.values)).toEqual({ saved_username: 'demo', remember_me: 'true' });
  });

  it('forgetting removes all three keys', () => {
    const store = new MemoryStore({ saved_username: 'a', saved_password: 'b', remember_me: 'true', username: 'keep' });
    forgetCredentials(store);
    expect(Object.fromEntries(store.values)).toEqual({ username: 'keep' });
  });
});
