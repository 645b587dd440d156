import type { MeasuredServer } from './types';

export type LatencyTable = Record<string, number>;

const LEADING_IP = /^(\d{1,3}(?:\.\d{1,3}){3})/;

function leadingIp(text: string): string {
  return LEADING_IP.exec(text)?.[1] ?? '';
}

function hostOf(url: string): string {
  try {
    return new URL(/^https?:\/\//.test(url) ? url : `http://${url}`).hostname;
  } catch {
    return '';
  }
}

// Each reachable server is entered under every form in which an address may later be looked
// up: its IP, its address, its URL and host, with the back end's port 8080 where the page
// expects it.
export function latencyTable(servers: readonly MeasuredServer[], forced: boolean): LatencyTable {
  const table: LatencyTable = {};
  for (const server of servers) {
    const latency = server.latency;
    if (!server.is_available || typeof latency !== 'number' || latency < 0) continue;
    const address = server.address ?? '';
    const ip = leadingIp(address);
    const url = server.url ?? '';
    const host = url ? hostOf(url) : '';
    const keys = [ip, address, ip && `${ip}:8080`, url.replace(/^https?:\/\//, ''), host, forced && host ? `${host}:8080` : ''];
    for (const key of keys) if (key) table[key] = latency;
  }
  return table;
}

// An address is looked up by its leading IP (or its host when it has none): the first key
// that contains it.
export function latencyFor(table: LatencyTable, address: string | undefined): number | undefined {
  if (!address) return undefined;
  const probe = leadingIp(address) || address.replace(/:\d+$/, '');
  const key = Object.keys(table).find((candidate) => candidate.includes(probe));
  return key === undefined ? undefined : table[key];
}

// A server card's latency: its address (without scheme), then its IP, then the IP at 8080.
export function serverLatency(table: LatencyTable, address: string | undefined): number | undefined {
  const key = (address ?? '').replace(/^https?:\/\//, '');
  if (!key) return undefined;
  const ip = leadingIp(key);
  const candidates = ip ? [key, ip, `${ip}:8080`] : [key];
  for (const candidate of candidates) if (candidate in table) return table[candidate];
  return undefined;
}
