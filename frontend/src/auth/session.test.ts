import { describe, expect, it } from 'vitest';
import { MemoryStore } from '../test_support/memory_store';
import { DEFAULT_BACKEND_URL } from '../config';
import { baseUrl, restoreSignIn, signOut, storeSignIn } from './session';

const NOW = Date.parse('2026-03-01T12:00:00Z');
const complete = {
  auth_token: 'tok',
  token_expires_at: '2026-03-01T13:00:00Z',
  user_id: 'u1',
  username: 'demo',
  refresh_token: 'r',
  server_url: 'http://backend.test:8080',
  saved_username: 'demo',
};

describe('restoreSignIn', () => {
  it.each([
    ['no token', { ...complete, auth_token: '' }, false, true],
    ['no expiry', { ...complete, token_expires_at: '' }, false, true],
    ['no user id', { ...complete, user_id: '' }, false, true],
    ['no user name', { ...complete, username: '' }, false, true],
    ['future expiry', complete, true, true],
    ['past expiry', { ...complete, token_expires_at: '2026-03-01T11:59:59Z' }, false, false],
    ['expiry exactly now', { ...complete, token_expires_at: '2026-03-01T12:00:00Z' }, false, false],
    ['unreadable expiry', { ...complete, token_expires_at: 'soon' }, false, false],
  ])('%s', (_name, stored, restored, keysKept) => {
    const store = new MemoryStore(Object.fromEntries(Object.entries(stored).filter(([, v]) => v)));
    const result = restoreSignIn(store, NOW);
    expect(result).toEqual(restored ? { token: 'tok', username: 'demo' } : null);
    const signInKeys = ['auth_token', 'user_id', 'username', 'token_expires_at', 'refresh_token'];
    const left = signInKeys.filter((key) => store.getItem(key) !== null);
    if (keysKept) expect(left.length).toBeGreaterThan(0);
    else expect(left).toEqual([]);
    expect(store.getItem('saved_username')).toBe('demo');
  });
});

describe('signing in and out', () => {
  it('always records the default back end and keeps an old refresh token when none comes', () => {
    const store = new MemoryStore({ server_url: 'http://elsewhere.test', refresh_token: 'old' });
    storeSignIn(store, { token: 't', user_id: 'u', username: 'n', expires_at: '2030-01-01T00:00:00Z' });
    expect(Object.fromEntries(store.values)).toEqual({
      auth_token: 't',
      user_id: 'u',
      username: 'n',
      server_url: DEFAULT_BACKEND_URL,
      token_expires_at: '2030-01-01T00:00:00Z',
      refresh_token: 'old',
    });
    expect(baseUrl(store)).toBe(DEFAULT_BACKEND_URL);
  });

  it('sign-out clears the session and the back-end address but not remembered credentials', () => {
    const store = new MemoryStore({ ...complete, remember_me: 'true' });
    signOut(store);
    expect([...store.values.keys()].sort()).toEqual(['remember_me', 'saved_username']);
    expect(baseUrl(store)).toBe(DEFAULT_BACKEND_URL);
  });
});
