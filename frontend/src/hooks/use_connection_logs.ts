import type { ConnectionLogEntry } from '../bridge/app';
import { useAppQuery } from '../data/use_app_query';

export const LOGS_POLL_MS = 1000;

// The connection log, asked every second; connecting or disconnecting asks at once.
export function useConnectionLogs(connected: boolean, connecting: boolean): ConnectionLogEntry[] {
  const { data } = useAppQuery('GetConnectionLogs', [], { pollMs: LOGS_POLL_MS, reloadOn: [connected, connecting] });
  return data ?? [];
}
