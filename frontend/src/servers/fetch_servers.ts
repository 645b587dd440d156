import { app } from '../bridge/app';
import { backendHeaders, isRecord, jsonBody, type FetchFn } from '../backend/request';
import type { ServerEntry } from './types';

export const SERVER_LIST_TIMEOUT_MS = 5000;

export interface ServerListDeps {
  base: string;
  token: string;
  fetch: FetchFn;
  versionToken: () => Promise<string>;
  freshVersionToken: () => Promise<string>;
}

// `rejected`: the back end no longer accepts the sign-in; `failed`: no usable answer.
export type ServerListResult = { kind: 'list'; servers: ServerEntry[] } | { kind: 'failed' } | { kind: 'rejected' };

async function requestList(deps: ServerListDeps, versionToken: string): Promise<Response> {
  const abort = new AbortController();
  const timer = setTimeout(() => abort.abort(), SERVER_LIST_TIMEOUT_MS);
  try {
    return await deps.fetch(`${deps.base}/api/client/servers`, {
      headers: backendHeaders(deps.token, versionToken),
      signal: abort.signal,
    });
  } finally {
    clearTimeout(timer);
  }
}

function namesVersionHeader(text: string): boolean {
  return text.includes('version header') || text.includes('Client version header');
}

function rejectsToken(body: unknown): boolean {
  return isRecord(body) && (body.message === 'invalid token' || body.message === 'token expired');
}

function listOf(body: unknown): ServerListResult {
  if (!isRecord(body) || body.success !== true || !Array.isArray(body.servers)) return { kind: 'failed' };
  return { kind: 'list', servers: body.servers.filter(isRecord) as unknown as ServerEntry[] };
}

export async function fetchServerList(deps: ServerListDeps): Promise<ServerListResult> {
  try {
    let response = await requestList(deps, await deps.versionToken());
    if (response.status === 400) {
      const text = await response.text();
      if (!namesVersionHeader(text)) return { kind: 'failed' };
      response = await requestList(deps, await deps.freshVersionToken());
    }
    const body = await jsonBody(response);
    if (response.status === 401 && rejectsToken(body)) return { kind: 'rejected' };
    if (!response.ok) return { kind: 'failed' };
    return listOf(body);
  } catch (error) {
    console.error('[Servers] loading the server list failed:', (error as Error).message);
    return { kind: 'failed' };
  }
}

// The application keeps its own copy for measurements; a failure there only costs the pings.
export async function handOverServers(servers: ServerEntry[]): Promise<void> {
  try {
    await app.SyncServersFromAPI(JSON.stringify(servers));
  } catch (error) {
    console.error('[Servers] SyncServersFromAPI failed:', (error as Error).message);
  }
}
