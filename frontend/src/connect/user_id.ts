import { backendHeaders, isRecord, jsonBody, type FetchFn } from '../backend/request';

export type UserIdResult = { ok: true; userId: string } | { ok: false; alert: string };

// The tunnel identity comes from the user's configuration on the back end.
export async function fetchUserId(base: string, token: string, versionToken: string, fetchFn: FetchFn): Promise<UserIdResult> {
  if (!token) return { ok: false, alert: 'Требуется авторизация' };
  try {
    const response = await fetchFn(`${base}/api/client/config`, { headers: backendHeaders(token, versionToken) });
    if (!response.ok) return { ok: false, alert: `Не удалось загрузить конфигурацию: ${response.status}` };
    const body = await jsonBody(response);
    if (isRecord(body) && body.success === true && typeof body.user_id === 'string' && body.user_id) {
      return { ok: true, userId: body.user_id };
    }
    return { ok: false, alert: 'Не удалось получить user_id из конфигурации сервера ускорения' };
  } catch {
    return { ok: false, alert: 'Не удалось загрузить конфигурацию пользователя' };
  }
}
