import { useEffect, useEffectEvent } from 'react';

// Runs `task` at once and then every `periodMs` while mounted; a run still in progress makes
// the next tick skip rather than pile up calls. For work that is not an operation of the
// application (those poll through useAppQuery).
export function usePolling(task: () => Promise<void>, periodMs: number): void {
  const run = useEffectEvent(task);
  useEffect(() => {
    let busy = false;
    const tick = () => {
      if (busy) return;
      busy = true;
      void run().finally(() => {
        busy = false;
      });
    };
    tick();
    const timer = setInterval(tick, periodMs);
    return () => clearInterval(timer);
  }, [periodMs]);
}
