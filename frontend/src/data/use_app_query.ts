import { useQuery } from '@tanstack/react-query';
import { useCallback, useEffect, useRef } from 'react';

import { callApp, type AppArgs, type AppResult, type OperationName } from '../bridge/app';
import { appQueryKey, errorText } from './query_client';

export interface AppQueryOptions {
  // Asks again this many milliseconds after the last answer, while the component is shown. A
  // call still on its way is awaited, never doubled.
  pollMs?: number;
  // False holds the query: nothing is asked and the last answer stays.
  enabled?: boolean;
  // A change of any of these values asks again at once, which also restarts the poll.
  reloadOn?: readonly unknown[];
}

export interface AppQuery<T> {
  data: T | undefined;
  // The last call's failure text, until a call succeeds; the last answer stays meanwhile.
  error: string | null;
  // No answer yet, and one is on its way.
  loading: boolean;
  // Asks now, setting aside an answer still on its way (it may predate a change).
  reload: () => Promise<void>;
}

// One operation's answer from the shared cache; components asking for the same operation and
// arguments share one call and one poll.
export function useAppQuery<Op extends OperationName>(
  operation: Op,
  args: AppArgs<Op>,
  options: AppQueryOptions = {},
): AppQuery<AppResult<Op>> {
  const { pollMs, enabled = true, reloadOn = [] } = options;
  const query = useQuery({
    queryKey: appQueryKey(operation, args),
    queryFn: () => callApp(operation, args),
    refetchInterval: pollMs ?? false,
    enabled,
  });

  const { refetch } = query;
  const reload = useCallback(async () => {
    await refetch();
  }, [refetch]);
  const reloadKey = JSON.stringify(reloadOn);
  const seenKey = useRef(reloadKey);
  useEffect(() => {
    if (seenKey.current === reloadKey) return;
    seenKey.current = reloadKey;
    void refetch({ cancelRefetch: false });
  }, [reloadKey, refetch]);

  return {
    data: query.data,
    error: errorText(query.error),
    loading: query.isLoading,
    reload,
  };
}
