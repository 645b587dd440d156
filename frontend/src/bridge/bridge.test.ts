import { describe, expect, it, vi } from 'vitest';
import { fakeFetch } from '../test_support/fake_fetch';
import { MemoryStore } from '../test_support/memory_store';
import { BRIDGE_TOKEN_KEY, httpTransport, takeBridgeToken } from './http_transport';
import { Bridge, chooseTransport, UNAVAILABLE_TEXT, type Logger } from './invoke';
import type { Transport } from './transport';
import { webkitTransport, type MessageHandler } from './webkit_transport';

const OPERATIONS = ['ClientLogin', 'GetStatus', 'Connect'];

function recordingLogger(): Logger & { lines: string[] } {
  const lines: string[] = [];
  const record = (...parts: unknown[]) => void lines.push(parts.map((p) => (typeof p === 'string' ? p : JSON.stringify(p))).join(' '));
  return { lines, log: record, error: record };
}

// A window handler answering like the desktop shell: JSON text, or a rejection with the error text.
function fakeWindowHandler(answers: Record<string, unknown>): MessageHandler & { messages: unknown[] } {
  const messages: unknown[] = [];
  return {
    messages,
    async postMessage(message: string) {
      const { op, args } = JSON.parse(message) as { op: string; args: unknown[] };
      messages.push({ op, args });
      if (op === '__operations__') return JSON.stringify(OPERATIONS);
      const answer = answers[op];
      if (answer instanceof Error) throw answer;
      // The window may reject with a bare text, which the bridge must turn into an Error.
      // eslint-disable-next-line @typescript-eslint/only-throw-error
      if (typeof answer === 'string' && answer.startsWith('reject:')) throw answer.slice(7);
      return JSON.stringify(answer);
    },
  };
}

describe('window transport', () => {
  it('sends {op, args} as JSON text and decodes the JSON text answer', async () => {
    const handler = fakeWindowHandler({ GetStatus: { connected: true, bytes_sent: 5 } });
    const bridge = new Bridge(webkitTransport(handler), recordingLogger());
    await expect(bridge.invoke('GetStatus')).resolves.toEqual({ connected: true, bytes_sent: 5 });
    expect(handler.messages).toEqual([
      { op: '__operations__', args: [] },
      { op: 'GetStatus', args: [] },
    ]);
  });

  it.each([
    ['an Error', new Error('already connected')],
    ['a plain text', 'reject:already connected'],
  ])('a rejection with %s becomes an Error with the operation text', async (_name, answer) => {
    const bridge = new Bridge(webkitTransport(fakeWindowHandler({ Connect: answer })), recordingLogger());
    await expect(bridge.invoke('Connect', {})).rejects.toThrow(/^already connected$/);
  });
});

describe('loopback transport', () => {
  it('posts the arguments with the bearer token and returns "result"', async () => {
    const operationsFetch = fakeFetch({ body: { result: OPERATIONS } }, { body: { result: null } });
    const bridge = new Bridge(httpTransport('http://127.0.0.1:4000', 'secret', operationsFetch), recordingLogger());
    await expect(bridge.invoke('Connect', { address: 'h:1' })).resolves.toBeNull();
    expect(operationsFetch.requests[1]).toEqual({
      url: 'http://127.0.0.1:4000/call/Connect',
      method: 'POST',
      headers: { Authorization: 'Bearer secret', 'Content-Type': 'application/json' },
      body: '[{"address":"h:1"}]',
    });
  });

  it.each([
    ['error text', { status: 500, body: { error: 'VPN client is not connected' } }, 'VPN client is not connected'],
    ['refused token', { status: 401, body: 'unauthorised' }, 'HTTP 401'],
    ['malformed success', { status: 200, body: { nothing: 1 } }, 'GetStatus: malformed bridge answer'],
  ])('%s', async (_name, answer, message) => {
    const transport = httpTransport('http://127.0.0.1:4000', 't', fakeFetch(answer));
    await expect(transport.call('GetStatus', [])).rejects.toThrow(message);
  });

  it.each([
    ['token in the address', '#token=abc%2B1', null, 'abc+1', 'abc+1'],
    ['token among other values', '#x=1&token=t2', null, 't2', 't2'],
    ['reload without the address token', '', 'kept', 'kept', 'kept'],
    ['nothing anywhere', '#other=1', null, null, null],
  ])('%s', (_name, hash, stored, token, kept) => {
    const session = new MemoryStore(stored ? { [BRIDGE_TOKEN_KEY]: stored } : {});
    expect(takeBridgeToken(hash, session)).toBe(token);
    expect(session.getItem(BRIDGE_TOKEN_KEY)).toBe(kept);
  });
});

describe('Bridge', () => {
  it.each([
    ['no window at all', {}],
    ['a window without handler or token', { window: {}, location: { hash: '', origin: 'http://x' }, sessionStorage: new MemoryStore(), fetch: fakeFetch() }],
  ])('%s: "Window is undefined"', async (_name, env) => {
    const bridge = new Bridge(chooseTransport(env), recordingLogger());
    await expect(bridge.invoke('GetStatus')).rejects.toThrow(/^Window is undefined$/);
  });

  it('prefers the window handler over a bridge token', async () => {
    const handler = fakeWindowHandler({ GetStatus: { connected: false } });
    const env = {
      window: { webkit: { messageHandlers: { fernway: handler } } },
      location: { hash: '#token=t', origin: 'http://x' },
      sessionStorage: new MemoryStore(),
      fetch: fakeFetch(),
    };
    await new Bridge(chooseTransport(env), recordingLogger()).invoke('GetStatus');
    expect(handler.messages).toHaveLength(2);
  });

  it('an unknown operation shows the user a short text and keeps the names in the console; the list is asked once', async () => {
    const handler = fakeWindowHandler({ GetStatus: { connected: false } });
    const logger = recordingLogger();
    const bridge = new Bridge(webkitTransport(handler), logger);
    const failure = await bridge.invoke('GetProfiles').catch((error: Error) => error);
    expect(failure).toEqual(new Error(UNAVAILABLE_TEXT));
    expect(logger.lines).toContain(
      '[Bridge] Operation GetProfiles is not available in App. Available operations: ClientLogin, GetStatus, Connect',
    );
    await bridge.invoke('GetStatus');
    expect(handler.messages.filter((m) => (m as { op: string }).op === '__operations__')).toHaveLength(1);
  });

  it('asks for the operation list again after a failed query', async () => {
    const call = vi.fn<Transport['call']>().mockRejectedValueOnce(new Error('bridge starting')).mockResolvedValue(OPERATIONS);
    const bridge = new Bridge({ call }, recordingLogger());
    await expect(bridge.invoke('GetStatus')).rejects.toThrow('bridge starting');
    await bridge.invoke('GetStatus');
    expect(call.mock.calls.map((c) => c[0])).toEqual(['__operations__', '__operations__', 'GetStatus']);
  });

  it('logs calls and results without the password or tokens', async () => {
    const handler = fakeWindowHandler({
      ClientLogin: { success: true, token: 'access-token-value', refresh_token: 'refresh-token-value', username: 'demo' },
    });
    const logger = recordingLogger();
    await new Bridge(webkitTransport(handler), logger).invoke('ClientLogin', 'http://b', 'demo', 'hunter2-password', {});
    const log = logger.lines.join('\n');
    expect(log).toContain('ClientLogin');
    expect(log).toContain('demo');
    for (const secret of ['hunter2-password', 'access-token-value', 'refresh-token-value']) expect(log).not.toContain(secret);
  });
});
