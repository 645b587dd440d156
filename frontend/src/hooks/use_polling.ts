import { useEffect, useRef } from 'react';

// Runs `task` at once and then every `periodMs` while mounted; a run still in progress makes
// the next tick skip rather than pile up calls. The timer restarts when `restartOn` changes.
export function usePolling(task: () => Promise<void>, periodMs: number, restartOn: readonly unknown[] = []): void {
  const latest = useRef(task);
  latest.current = task;
  useEffect(() => {
    let busy = false;
    const tick = () => {
      if (busy) return;
      busy = true;
      latest.current().finally(() => {
        busy = false;
      });
    };
    tick();
    const timer = setInterval(tick, periodMs);
    return () => clearInterval(timer);
  }, [periodMs, ...restartOn]);
}
