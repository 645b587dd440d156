import { beforeEach, describe, expect, it, vi } from 'vitest';
import { app } from '../bridge/app';
import { MemoryStore } from '../test_support/memory_store';
import { fetchVersionToken, versionToken, versionTokenKey } from './version_token';

vi.mock('../bridge/app', () => ({ app: { GetVersionToken: vi.fn() } }));
const getVersionToken = vi.mocked(app.GetVersionToken);

const BASE = 'http://b.test:8080';
const NOW = 1_000_000;
const key = versionTokenKey(BASE);

beforeEach(() => {
  getVersionToken.mockReset();
  getVersionToken.mockResolvedValue('from-app');
});

describe('versionToken cache', () => {
  it.each([
    ['valid entry', JSON.stringify({ token: 'vt', expiresAt: NOW + 1 }), 'vt', 0],
    ['expired entry', JSON.stringify({ token: 'vt', expiresAt: NOW }), 'from-app', 1],
    ['unreadable entry', '{not json', 'from-app', 1],
    ['entry without token', JSON.stringify({ expiresAt: NOW + 1000 }), 'from-app', 1],
    ['no entry', null, 'from-app', 1],
  ])('%s', async (_name, stored, token, asked) => {
    const store = new MemoryStore(stored === null ? {} : { [key]: stored });
    await expect(versionToken(store, BASE, () => NOW)).resolves.toBe(token);
    expect(getVersionToken).toHaveBeenCalledTimes(asked);
  });

  it('keeps a fresh answer for 210 s under the back end\'s key', async () => {
    const store = new MemoryStore();
    await expect(fetchVersionToken(store, BASE, () => NOW)).resolves.toBe('from-app');
    expect(getVersionToken).toHaveBeenCalledWith(BASE);
    expect(JSON.parse(store.getItem('version_token_http://b.test:8080')!)).toEqual({ token: 'from-app', expiresAt: NOW + 210_000 });
  });

  it.each([
    ['an empty answer (the back end refused)', () => getVersionToken.mockResolvedValue('')],
    ['a failed call', () => getVersionToken.mockRejectedValue(new Error('failed to connect to server'))],
  ])('%s gives no token and caches nothing', async (_name, arrange) => {
    arrange();
    const store = new MemoryStore();
    await expect(versionToken(store, BASE, () => NOW)).resolves.toBe('');
    expect(store.values.size).toBe(0);
  });
});
