import { describe, expect, it } from 'vitest';
import { MemoryStore } from '../test_support/memory_store';
import { fakeFetch } from '../test_support/fake_fetch';
import { refreshAccessToken, refreshDecision } from './refresh';

const NOW = Date.parse('2026-03-01T12:00:00Z');
const at = (ms: number) => new Date(NOW + ms).toISOString();

describe('refreshDecision', () => {
  it.each([
    ['an hour left', at(3_600_000), 'keep'],
    ['exactly five minutes left', at(300_000), 'keep'],
    ['four minutes left', at(240_000), 'refresh'],
    ['one second left', at(1000), 'refresh'],
    ['expired now', at(0), 'sign-out'],
    ['expired an hour ago', at(-3_600_000), 'sign-out'],
    ['unreadable', 'later', 'keep'],
    ['missing', null, 'keep'],
  ])('%s -> %s', (_name, expiresAt, decision) => {
    expect(refreshDecision(expiresAt, NOW)).toBe(decision);
  });
});

describe('refreshAccessToken', () => {
  const stored = { refresh_token: 'r1', server_url: 'http://backend.test:8080', auth_token: 'old' };

  it('posts the refresh token and stores the new tokens', async () => {
    const store = new MemoryStore(stored);
    const fetch = fakeFetch({ body: { success: true, token: 'new', refresh_token: 'r2', expires_at: '2026-03-01T13:00:00Z' } });
    await expect(refreshAccessToken(store, fetch)).resolves.toBe('new');
    expect(fetch.requests[0].url).toBe('http://backend.test:8080/api/client/refresh');
    expect(fetch.requests[0].method).toBe('POST');
    expect(JSON.parse(fetch.requests[0].body!)).toEqual({ refresh_token: 'r1' });
    expect(store.getItem('auth_token')).toBe('new');
    expect(store.getItem('refresh_token')).toBe('r2');
    expect(store.getItem('token_expires_at')).toBe('2026-03-01T13:00:00Z');
  });

  it.each([
    ['no refresh token', { ...stored, refresh_token: '' }, []],
    ['no server URL', { ...stored, server_url: '' }, []],
    ['refused', stored, [{ status: 401, body: { success: false, message: 'invalid refresh token' } }]],
    ['answer without token', stored, [{ body: { success: true } }]],
    ['not JSON', stored, [{ status: 502, body: 'bad gateway' }]],
    ['back end down', stored, [new TypeError('Failed to fetch')]],
  ])('%s: fails and keeps the old token', async (_name, values, answers) => {
    const store = new MemoryStore(Object.fromEntries(Object.entries(values).filter(([, v]) => v)));
    await expect(refreshAccessToken(store, fakeFetch(...answers))).rejects.toThrow();
    expect(store.getItem('auth_token')).toBe('old');
  });
});
