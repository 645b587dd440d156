import type { FetchFn } from '../backend/request';
import { toError, type Transport } from './transport';

// Keeps the token across reloads of the same tab once the address bar no longer shows it.
export const BRIDGE_TOKEN_KEY = 'fernway_bridge_token';

// The loopback bridge opens the page as index.html#token=...; later reloads find the token in
// session storage.
export function takeBridgeToken(hash: string, session: Pick<Storage, 'getItem' | 'setItem'>): string | null {
  const match = /^#?(?:.*&)?token=([^&]*)/.exec(hash);
  const fromHash = match ? decodeURIComponent(match[1]) : '';
  if (fromHash) {
    session.setItem(BRIDGE_TOKEN_KEY, fromHash);
    return fromHash;
  }
  return session.getItem(BRIDGE_TOKEN_KEY) || null;
}

async function readJson(response: Response): Promise<unknown> {
  try {
    return JSON.parse(await response.text());
  } catch {
    return undefined;
  }
}

// POST /call/<Operation> with the arguments as a JSON array; the answer is {"result": ...} or,
// with a non-2xx status, {"error": "text"}.
export function httpTransport(origin: string, token: string, fetchFn: FetchFn): Transport {
  return {
    async call(operation, args) {
      let response: Response;
      try {
        response = await fetchFn(`${origin}/call/${encodeURIComponent(operation)}`, {
          method: 'POST',
          headers: { Authorization: `Bearer ${token}`, 'Content-Type': 'application/json' },
          body: JSON.stringify(args),
        });
      } catch (reason) {
        throw toError(reason);
      }
      const body = (await readJson(response)) as { result?: unknown; error?: unknown } | undefined;
      if (!response.ok) {
        throw new Error(typeof body?.error === 'string' ? body.error : `HTTP ${response.status}`);
      }
      if (body === undefined || !('result' in body)) throw new Error(`${operation}: malformed bridge answer`);
      return body.result;
    },
  };
}
