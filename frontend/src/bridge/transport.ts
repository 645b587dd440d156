// One way of reaching the application's operations: the desktop window's message handler or
// the loopback automation bridge. A result is already decoded JSON; a failure is an Error
// whose message is the operation's own error text.
export interface Transport {
  call(operation: string, args: readonly unknown[]): Promise<unknown>;
}

// Reserved name both transports answer with the JSON array of every operation name.
export const OPERATIONS_QUERY = '__operations__';

export function toError(reason: unknown): Error {
  if (reason instanceof Error) return reason;
  if (typeof reason === 'string') return new Error(reason);
  return new Error(String(reason));
}
