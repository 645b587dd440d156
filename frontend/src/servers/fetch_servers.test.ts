import { describe, expect, it } from 'vitest';
import { fakeFetch, type FakeAnswer } from '../test_support/fake_fetch';
import { fetchServerList } from './fetch_servers';

const servers = [{ id: 's1', name: 'Local', address: '127.0.0.1:8443' }];

function deps(...answers: (FakeAnswer | Error)[]) {
  const fetch = fakeFetch(...answers);
  let fresh = 0;
  return {
    fetch,
    freshCalls: () => fresh,
    deps: {
      base: 'http://b.test',
      token: 'tok',
      fetch,
      versionToken: async () => 'cached',
      freshVersionToken: async () => {
        fresh += 1;
        return 'fresh';
      },
    },
  };
}

describe('fetchServerList', () => {
  it('sends the bearer and version tokens and returns the list', async () => {
    const t = deps({ body: { success: true, servers } });
    await expect(fetchServerList(t.deps)).resolves.toEqual({ kind: 'list', servers });
    expect(t.fetch.requests[0]).toMatchObject({
      url: 'http://b.test/api/client/servers',
      headers: { Authorization: 'Bearer tok', 'X-Client-Version': 'cached' },
    });
  });

  it('a rejected version header buys a fresh version token and one retry', async () => {
    const t = deps({ status: 400, body: 'Client version header required' }, { body: { success: true, servers } });
    await expect(fetchServerList(t.deps)).resolves.toEqual({ kind: 'list', servers });
    expect(t.freshCalls()).toBe(1);
    expect(t.fetch.requests[1].headers['X-Client-Version']).toBe('fresh');
  });

  it.each<[string, (FakeAnswer | Error)[], string]>([
    ['retry refused too', [{ status: 400, body: 'missing version header' }, { status: 400, body: 'missing version header' }], 'failed'],
    ['other 400', [{ status: 400, body: 'bad request' }], 'failed'],
    ['invalid token', [{ status: 401, body: { success: false, message: 'invalid token' } }], 'rejected'],
    ['token expired', [{ status: 401, body: { success: false, message: 'token expired' } }], 'rejected'],
    ['other 401', [{ status: 401, body: { success: false, message: 'nope' } }], 'failed'],
    ['not JSON', [{ body: '<html>' }], 'failed'],
    ['no success', [{ body: { success: false, servers } }], 'failed'],
    ['servers not a list', [{ body: { success: true, servers: {} } }], 'failed'],
    ['unreachable', [new TypeError('Failed to fetch')], 'failed'],
  ])('%s -> %s', async (_name, answers, kind) => {
    await expect(fetchServerList(deps(...answers).deps)).resolves.toEqual({ kind });
  });

  it('an empty list from the back end is a list', async () => {
    await expect(fetchServerList(deps({ body: { success: true, servers: [] } }).deps)).resolves.toEqual({ kind: 'list', servers: [] });
  });
});
