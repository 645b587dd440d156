import { toError, type Transport } from './transport';

// WebKit's reply-capable message handler: postMessage resolves with the reply value.
export interface MessageHandler {
  postMessage(message: string): Promise<unknown>;
}

interface WebkitWindow {
  webkit?: { messageHandlers?: { fernway?: MessageHandler } };
}

export function findMessageHandler(win: unknown): MessageHandler | undefined {
  const handler = (win as WebkitWindow | undefined)?.webkit?.messageHandlers?.fernway;
  return handler && typeof handler.postMessage === 'function' ? handler : undefined;
}

// The window answers with the result as JSON text, so values of every type survive the trip.
export function webkitTransport(handler: MessageHandler): Transport {
  return {
    async call(operation, args) {
      let reply: unknown;
      try {
        reply = await handler.postMessage(JSON.stringify({ op: operation, args }));
      } catch (reason) {
        throw toError(reason);
      }
      if (typeof reply !== 'string') throw new Error(`${operation}: unexpected reply from the window`);
      return JSON.parse(reply) as unknown;
    },
  };
}
