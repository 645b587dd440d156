import { useQueryClient } from '@tanstack/react-query';
import { useMemo } from 'react';

import type { AppArgs, AppResult, OperationName } from '../bridge/app';
import { appQueryKey } from './query_client';

export interface AppCache {
  // Shows `value` as the operation's answer until it is asked again.
  set: <Op extends OperationName>(operation: Op, args: AppArgs<Op>, value: AppResult<Op>) => void;
  // Asks again, now, for every shown answer of these operations (whatever their arguments).
  invalidate: (operations: readonly OperationName[]) => Promise<void>;
}

export function useAppCache(): AppCache {
  const client = useQueryClient();
  return useMemo(
    () => ({
      set: <Op extends OperationName>(operation: Op, args: AppArgs<Op>, value: AppResult<Op>) => {
        client.setQueryData<AppResult<Op>>(appQueryKey(operation, args), () => value);
      },
      invalidate: async (operations) => {
        await Promise.all(operations.map((operation) => client.invalidateQueries({ queryKey: [operation] })));
      },
    }),
    [client],
  );
}
