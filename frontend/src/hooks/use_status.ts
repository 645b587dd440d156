import { useCallback, useState } from 'react';
import { app, type Status } from '../bridge/app';
import { usePolling } from './use_polling';

export const IDLE_STATUS: Status = { connected: false, bytes_sent: 0, bytes_received: 0, current_speed: 0 };

export function useStatus(): { status: Status; reloadStatus: () => Promise<void> } {
  const [status, setStatus] = useState<Status>(IDLE_STATUS);
  const reloadStatus = useCallback(async () => {
    try {
      setStatus(await app.GetStatus());
    } catch (error) {
      console.error('[Status] GetStatus failed:', (error as Error).message);
    }
  }, []);
  usePolling(reloadStatus, 1000);
  return { status, reloadStatus };
}
