import type { ConnectParams } from '../bridge/app';
import type { ServerEntry } from '../servers/types';

export const INCOMPLETE_SERVER_ALERT =
  'Конфигурация сервера ускорения неполная. Проверьте, что сервер правильно настроен в админ-панели.';

export type Prepared = { ok: true; params: ConnectParams } | { ok: false; alert: string };

// `localSni` is the local SNI-rotation switch: null follows the server, false always wins.
export function connectParams(entry: ServerEntry, localSni: boolean | null, defaultServerName: string): Prepared {
  if (!entry.address || !entry.public_key || !entry.short_id) return { ok: false, alert: INCOMPLETE_SERVER_ALERT };
  const rotate = localSni === false ? false : entry.rotate_sni === true;
  return {
    ok: true,
    params: {
      address: entry.address,
      user_id: '',
      server_name: entry.server_name || defaultServerName,
      server_names: rotate && Array.isArray(entry.server_names) ? entry.server_names : [],
      public_key: entry.public_key,
      short_id: entry.short_id,
      fingerprint: entry.fingerprint || 'chrome',
      rotate_sni: rotate,
      sni_rotate_interval: rotate ? entry.sni_rotate_interval ?? '' : '',
      pinned_public_key: entry.pinned_public_key ?? '',
    },
  };
}
