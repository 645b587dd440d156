import { useCallback, useRef, useState } from 'react';
import { app, type ServerListAnswer } from '../bridge/app';
import { latencyTable, type LatencyTable } from '../servers/latency';
import type { ServerEntry } from '../servers/types';
import { withLimit } from '../timing';

export const PING_ALL_LIMIT_MS = 30_000;

export interface ServersState {
  servers: ServerEntry[];
  loading: boolean;
  // Why the last refresh of the list failed; the list shown is then the saved one.
  fetchError: string;
  fetchedAt: string | null;
  latencies: LatencyTable;
  measuring: boolean;
  reloadServers: () => Promise<ServerEntry[]>;
  measureLatencies: (forced: boolean) => Promise<void>;
}

// The application fetches the list with its own session and measures it; the page renders.
// `onSignedOut` runs when the back end no longer accepts the sign-in.
export function useServers(onSignedOut: () => void): ServersState {
  const [answer, setAnswer] = useState<ServerListAnswer | null>(null);
  const [loading, setLoading] = useState(false);
  const [latencies, setLatencies] = useState<LatencyTable>({});
  const [measuring, setMeasuring] = useState(false);
  const current = useRef<ServerEntry[]>([]);
  const inFlight = useRef(false);

  // One load at a time: a request during a load gets the list as it stands.
  const reloadServers = useCallback(async (): Promise<ServerEntry[]> => {
    if (inFlight.current) return current.current;
    inFlight.current = true;
    setLoading(true);
    try {
      const loaded = await app.LoadServers();
      if (loaded.signed_out) {
        onSignedOut();
        return [];
      }
      current.current = loaded.servers;
      setAnswer(loaded);
      return loaded.servers;
    } catch (error) {
      console.error('[Servers] loading the server list failed:', (error as Error).message);
      return current.current;
    } finally {
      inFlight.current = false;
      setLoading(false);
    }
  }, [onSignedOut]);

  // A forced refresh measures every server now; otherwise the application's last results.
  const measureLatencies = useCallback(async (forced: boolean) => {
    setMeasuring(true);
    try {
      const measured = forced
        ? await withLimit(app.MeasureServers(), PING_ALL_LIMIT_MS, 'PingAllServers timeout (30s)')
        : await app.GetServers();
      setLatencies(latencyTable(measured.servers, forced));
    } catch (error) {
      console.error('[Servers] latency refresh failed:', (error as Error).message);
    } finally {
      setMeasuring(false);
    }
  }, []);

  return {
    servers: answer?.servers ?? [],
    loading,
    fetchError: answer?.error ?? '',
    fetchedAt: answer?.fetched_at ?? null,
    latencies,
    measuring,
    reloadServers,
    measureLatencies,
  };
}
