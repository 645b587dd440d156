import { useCallback, useRef, useState } from 'react';
import { app } from '../bridge/app';
import { baseUrl, dropRejectedToken } from '../auth/session';
import { browserFetch } from '../backend/browser_fetch';
import { fetchVersionToken, versionToken } from '../backend/version_token';
import { fetchServerList, handOverServers } from '../servers/fetch_servers';
import { latencyTable, parseMeasuredList, type LatencyTable } from '../servers/latency';
import type { ServerEntry } from '../servers/types';
import { withLimit } from '../timing';

export const PING_ALL_LIMIT_MS = 30_000;

export interface ServersState {
  servers: ServerEntry[];
  loading: boolean;
  latencies: LatencyTable;
  measuring: boolean;
  reloadServers: () => Promise<ServerEntry[]>;
  measureLatencies: (forced: boolean) => Promise<void>;
}

export function useServers(token: string): ServersState {
  const [servers, setServers] = useState<ServerEntry[]>([]);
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
      const base = baseUrl(localStorage);
      const result = await fetchServerList({
        base,
        token,
        fetch: browserFetch,
        versionToken: () => versionToken(localStorage, base),
        freshVersionToken: () => fetchVersionToken(localStorage, base),
      });
      if (result.kind === 'rejected') {
        dropRejectedToken(localStorage);
        window.location.reload();
        return [];
      }
      const list = result.kind === 'list' ? result.servers : [];
      current.current = list;
      setServers(list);
      if (result.kind === 'list') await handOverServers(list);
      return list;
    } finally {
      inFlight.current = false;
      setLoading(false);
    }
  }, [token]);

  // A forced refresh measures every server now; otherwise the application's last results.
  const measureLatencies = useCallback(async (forced: boolean) => {
    setMeasuring(true);
    try {
      let listText: string;
      if (forced) {
        await app.SyncServersFromAPI(JSON.stringify(current.current));
        listText = await withLimit(app.PingAllServers(), PING_ALL_LIMIT_MS, 'PingAllServers timeout (30s)');
      } else {
        listText = await app.GetServersList();
      }
      setLatencies(latencyTable(parseMeasuredList(listText), forced));
    } catch (error) {
      console.error('[Servers] latency refresh failed:', (error as Error).message);
    } finally {
      setMeasuring(false);
    }
  }, []);

  return { servers, loading, latencies, measuring, reloadServers, measureLatencies };
}
