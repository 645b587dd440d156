import { KEYS, type KeyValueStore } from '../storage';
import { isRecord, jsonBody, type FetchFn } from '../backend/request';

export const REFRESH_BEFORE_MS = 300_000;

export type RefreshDecision = 'keep' | 'refresh' | 'sign-out';

// Checked once a minute while the main screen is shown.
export function refreshDecision(expiresAtText: string | null, now: number): RefreshDecision {
  const expiresAt = Date.parse(expiresAtText ?? '');
  if (Number.isNaN(expiresAt)) return 'keep';
  const left = expiresAt - now;
  if (left <= 0) return 'sign-out';
  return left < REFRESH_BEFORE_MS ? 'refresh' : 'keep';
}

// Buys a new access token with the stored refresh token; any failure rejects and the caller
// signs the user out.
export async function refreshAccessToken(store: KeyValueStore, fetchFn: FetchFn): Promise<string> {
  const refreshToken = store.getItem(KEYS.refreshToken);
  const serverUrl = store.getItem(KEYS.serverUrl);
  if (!refreshToken || !serverUrl) throw new Error('no refresh token or server URL stored');
  const response = await fetchFn(`${serverUrl}/api/client/refresh`, {
    method: 'POST',
    headers: { 'Content-Type': 'application/json' },
    body: JSON.stringify({ refresh_token: refreshToken }),
  });
  const body = await jsonBody(response);
  if (!response.ok || !isRecord(body) || body.success === false || typeof body.token !== 'string' || !body.token) {
    throw new Error(`token refresh refused (HTTP ${response.status})`);
  }
  store.setItem(KEYS.authToken, body.token);
  if (typeof body.refresh_token === 'string' && body.refresh_token) store.setItem(KEYS.refreshToken, body.refresh_token);
  if (typeof body.expires_at === 'string') store.setItem(KEYS.tokenExpiresAt, body.expires_at);
  return body.token;
}
