import { QueryClient } from '@tanstack/react-query';

import type { AppArgs, OperationName } from '../bridge/app';

// One cache for every answer of the application, made once when the page starts. Calls reach a
// process on this machine, so they run with or without a network, are not retried (a failure is
// shown as it is) and are not repeated when the window regains focus.
export function createAppQueryClient(): QueryClient {
  return new QueryClient({
    defaultOptions: {
      queries: {
        networkMode: 'always',
        retry: false,
        refetchOnWindowFocus: false,
        refetchOnReconnect: false,
        // A hidden window keeps its polls, as its timers did before.
        refetchIntervalInBackground: true,
      },
      mutations: { networkMode: 'always', retry: false },
    },
  });
}

// An answer is cached under its operation's name and its arguments, so [operation] alone names
// every answer of that operation.
export function appQueryKey<Op extends OperationName>(operation: Op, args: AppArgs<Op>): readonly unknown[] {
  return [operation, ...args];
}

// What a failed call says, for showing it.
export function errorText(error: unknown): string | null {
  if (error === null || error === undefined) return null;
  if (error instanceof Error) return error.message;
  return typeof error === 'string' ? error : JSON.stringify(error);
}
