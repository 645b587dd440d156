import { useMutation } from '@tanstack/react-query';

import { callApp, type AppArgs, type AppResult, type OperationName } from '../bridge/app';
import { errorText } from './query_client';
import { useAppCache } from './use_app_cache';

export interface AppActionOptions {
  // Answers asked again once the action has ended, whether it succeeded or not, so that what is
  // shown is the application's state after it. The action counts as pending until they arrive.
  invalidates?: readonly OperationName[];
}

export interface AppAction<A extends unknown[], R> {
  // Runs the action; the promise rejects with its failure.
  run: (...args: A) => Promise<R>;
  // Runs the action; its failure shows only in `error`.
  start: (...args: A) => void;
  pending: boolean;
  // The last run's failure text, cleared by the next run.
  error: string | null;
  // The arguments of the run on its way, to show the value being set.
  variables: A | undefined;
  data: R | undefined;
  reset: () => void;
}

// A change the user asks for, made of one or more calls.
export function useAppAction<A extends unknown[], R>(
  action: (...args: A) => Promise<R>,
  options: AppActionOptions = {},
): AppAction<A, R> {
  const cache = useAppCache();
  const invalidates = options.invalidates ?? [];
  const mutation = useMutation({
    mutationFn: (args: A) => action(...args),
    onSettled: () => cache.invalidate(invalidates),
  });
  return {
    run: (...args) => mutation.mutateAsync(args),
    start: (...args) => mutation.mutate(args),
    pending: mutation.isPending,
    error: errorText(mutation.error),
    variables: mutation.isPending ? mutation.variables : undefined,
    data: mutation.data,
    reset: mutation.reset,
  };
}

// One operation called as a change: useAppMutation('SetDNSProtectionEnabled', {invalidates: [...]}).
export function useAppMutation<Op extends OperationName>(
  operation: Op,
  options: AppActionOptions = {},
): AppAction<AppArgs<Op>, AppResult<Op>> {
  return useAppAction((...args: AppArgs<Op>) => callApp(operation, args), options);
}
