import { describe, expect, it } from 'vitest';
import { MemoryStore } from '../test_support/memory_store';
import { DEFAULT_BACKEND_URL } from '../config';
import { baseUrl, forgetLegacySession, rememberBackend, signOut } from './session';

// What an earlier version of the page left in the web view's storage.
const legacy = {
  auth_token: 'tok',
  token_expires_at: '2026-03-01T13:00:00Z',
  user_id: 'u1',
  username: 'demo',
  refresh_token: 'r',
  server_url: 'http://backend.test:8080',
  saved_username: 'demo',
  remember_me: 'true',
};

describe('the page keeps no session of its own', () => {
  it('removes the tokens an earlier version stored, and nothing else', () => {
    const store = new MemoryStore(legacy);
    forgetLegacySession(store);
    expect([...store.values.keys()].sort()).toEqual(['remember_me', 'saved_username', 'server_url']);
  });

  it('signing in records the default back end, whatever was stored before', () => {
    const store = new MemoryStore({ server_url: 'http://elsewhere.test' });
    rememberBackend(store);
    expect(baseUrl(store)).toBe(DEFAULT_BACKEND_URL);
  });

  it('sign-out clears the back-end address but not remembered credentials', () => {
    const store = new MemoryStore(legacy);
    signOut(store);
    expect([...store.values.keys()].sort()).toEqual(['remember_me', 'saved_username']);
    expect(baseUrl(store)).toBe(DEFAULT_BACKEND_URL);
  });
});
