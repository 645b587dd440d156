import { findMessageHandler, webkitTransport } from './webkit_transport';
import type { FetchFn } from '../backend/request';
import { httpTransport, takeBridgeToken } from './http_transport';
import { OPERATIONS_QUERY, toError, type Transport } from './transport';
import { argumentsForLog, resultForLog } from './redact';

export type Logger = Pick<Console, 'log' | 'error'>;

// What a user sees when the page asks for an operation this build of the application lacks;
// the operation's name and the application's list go to the console only.
export const UNAVAILABLE_TEXT = 'Эта функция недоступна в текущей версии приложения';

export class Bridge {
  private operationNames: Promise<string[]> | null = null;

  constructor(
    private readonly transport: Transport | null,
    private readonly logger: Logger = console,
  ) {}

  async invoke<T = unknown>(operation: string, ...args: unknown[]): Promise<T> {
    this.logger.log(`[Bridge] → ${operation}`, argumentsForLog(operation, args));
    try {
      const result = await this.dispatch(operation, args);
      this.logger.log(`[Bridge] ← ${operation}`, resultForLog(operation, result));
      return result as T;
    } catch (reason) {
      const error = toError(reason);
      this.logger.error(`[Bridge] ✗ ${operation}: ${error.message}`);
      throw error;
    }
  }

  private async dispatch(operation: string, args: unknown[]): Promise<unknown> {
    if (!this.transport) throw new Error('Window is undefined');
    const names = await this.availableOperations(this.transport);
    if (!names.includes(operation)) {
      this.logger.error(`[Bridge] Operation ${operation} is not available in App. Available operations: ${names.join(', ')}`);
      throw new Error(UNAVAILABLE_TEXT);
    }
    return this.transport.call(operation, args);
  }

  // Asked once; a failed query is asked again on the next call.
  private availableOperations(transport: Transport): Promise<string[]> {
    if (!this.operationNames) {
      this.operationNames = transport.call(OPERATIONS_QUERY, []).then((names) => {
        if (!Array.isArray(names)) throw new Error('App operation list is unreadable');
        return names.map(String);
      });
      this.operationNames.catch(() => {
        this.operationNames = null;
      });
    }
    return this.operationNames;
  }
}

export interface BridgeEnvironment {
  window?: unknown;
  location?: Pick<Location, 'hash' | 'origin'>;
  sessionStorage?: Pick<Storage, 'getItem' | 'setItem'>;
  fetch?: FetchFn;
}

// The desktop window's handler wins; in an ordinary browser the page was opened by the
// loopback bridge with its token.
export function chooseTransport(env: BridgeEnvironment): Transport | null {
  const handler = findMessageHandler(env.window);
  if (handler) return webkitTransport(handler);
  if (!env.location || !env.sessionStorage || !env.fetch) return null;
  const token = takeBridgeToken(env.location.hash, env.sessionStorage);
  return token ? httpTransport(env.location.origin, token, env.fetch) : null;
}

function browserEnvironment(): BridgeEnvironment {
  if (typeof window === 'undefined') return {};
  return {
    window,
    location: window.location,
    sessionStorage: window.sessionStorage,
    fetch: window.fetch.bind(window),
  };
}

let shared: Bridge | null = null;

export function bridge(): Bridge {
  shared ??= new Bridge(chooseTransport(browserEnvironment()));
  return shared;
}

export function invoke<T = unknown>(operation: string, ...args: unknown[]): Promise<T> {
  return bridge().invoke<T>(operation, ...args);
}
