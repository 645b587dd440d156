import type { Status } from '../bridge/app';
import { useAppQuery } from '../data/use_app_query';

export const IDLE_STATUS: Status = { connected: false, bytes_sent: 0, bytes_received: 0, current_speed: 0 };

export const STATUS_POLL_MS = 1000;

// The connection status, asked every second; every user of it shares the one poll.
export function useStatus(): { status: Status; reloadStatus: () => Promise<void> } {
  const { data, reload } = useAppQuery('GetStatus', [], { pollMs: STATUS_POLL_MS });
  return { status: data ?? IDLE_STATUS, reloadStatus: reload };
}
