import { useCallback, useState } from 'react';
import { app, type ConnectionLogEntry } from '../bridge/app';
import { usePolling } from './use_polling';

export function useConnectionLogs(connected: boolean, connecting: boolean): ConnectionLogEntry[] {
  const [logs, setLogs] = useState<ConnectionLogEntry[]>([]);
  const load = useCallback(async () => {
    try {
      setLogs((await app.GetConnectionLogs()) ?? []);
    } catch (error) {
      console.error('[Logs] GetConnectionLogs failed:', (error as Error).message);
    }
  }, []);
  usePolling(load, 1000, [connected, connecting]);
  return logs;
}
