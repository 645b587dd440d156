// The application refuses a server whose certificate key differs from the remembered one, with an
// error that begins with this text; the page then offers to accept the new key.
export const IDENTITY_CHANGED_PREFIX = "the server's identity has changed";

export const IDENTITY_CHANGED_TITLE = 'Ключ сервера изменился';
export const IDENTITY_CHANGED_ADVICE =
  'Возможно, кто-то перехватывает соединение. Принимайте новый ключ, только если администратор сервера ' +
  'подтвердил, что ключ действительно изменился.';
export const ACCEPT_IDENTITY_LABEL = 'Принять новый ключ';
export const DISMISS_IDENTITY_LABEL = 'Закрыть';

export interface IdentityChange {
  address: string;
  message: string;
}

export function identityChangeOf(message: string, address: string): IdentityChange | null {
  return message.startsWith(IDENTITY_CHANGED_PREFIX) ? { address, message } : null;
}
