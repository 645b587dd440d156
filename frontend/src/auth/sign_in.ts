import { app, type DeviceInfo, type LoginResponse } from '../bridge/app';
import { backendHeaders, isRecord, type FetchFn } from '../backend/request';
import { fetchVersionToken } from '../backend/version_token';
import type { KeyValueStore } from '../storage';
import { collectDeviceInfo } from './device';
import { forgetCredentials, rememberCredentials } from './remembered';
import { baseUrl, storeSignIn } from './session';

export type AuthMode = 'login' | 'register';

export interface AuthRequest {
  mode: AuthMode;
  username: string;
  password: string;
  inviteCode: string;
  remember: boolean;
}

export type AuthOutcome = { ok: true; answer: LoginResponse } | { ok: false; error: string };

const REFUSED: Record<AuthMode, string> = { login: 'Ошибка авторизации', register: 'Ошибка регистрации' };
const FAILED: Record<AuthMode, string> = { login: 'Не удалось подключиться к серверу', register: 'Не удалось зарегистрироваться' };

export function unreachableText(base: string): string {
  return [
    `Не удалось подключиться к серверу ${base}`,
    '',
    'Проверьте:',
    '• Сервер запущен и доступен',
    '• Порт 8080 открыт в firewall',
    '• Адрес сервера правильный',
    '• Сервер разрешает подключения с вашего IP',
  ].join('\n');
}

export function answerOutcome(answer: unknown, mode: AuthMode): AuthOutcome {
  if (isRecord(answer) && answer.success === true) return { ok: true, answer: answer as unknown as LoginResponse };
  const message = isRecord(answer) && typeof answer.message === 'string' ? answer.message : '';
  return { ok: false, error: message || REFUSED[mode] };
}

// fetch rejects with a TypeError when the back end cannot be reached at all.
function requestFailedText(error: unknown, mode: AuthMode, base: string): string {
  if (mode === 'login' && error instanceof TypeError) return unreachableText(base);
  return (error instanceof Error && error.message) || FAILED[mode];
}

export async function postCredentials(
  url: string,
  body: Record<string, unknown>,
  mode: AuthMode,
  base: string,
  fetchFn: FetchFn,
): Promise<AuthOutcome> {
  let response: Response;
  let text: string;
  try {
    response = await fetchFn(url, { method: 'POST', headers: backendHeaders('', ''), body: JSON.stringify(body) });
    text = await response.text();
  } catch (error) {
    return { ok: false, error: requestFailedText(error, mode, base) };
  }
  let parsed: unknown;
  let isJson = true;
  try {
    parsed = JSON.parse(text);
  } catch {
    isJson = false;
  }
  if (!response.ok) {
    if (!isJson) return { ok: false, error: `Ошибка сервера: ${response.status} ${text}` };
    return answerOutcome(parsed, mode);
  }
  const contentType = response.headers.get('content-type') ?? '';
  if (!contentType.includes('application/json') || !isJson) {
    return { ok: false, error: `Сервер вернул не JSON ответ: ${text.slice(0, 100)}` };
  }
  return answerOutcome(parsed, mode);
}

// ClientLogin never throws: a back end it cannot reach comes back as a refusal whose message
// begins with this text and goes on with the network error.
const APP_NETWORK_FAILURE = 'Ошибка подключения к серверу: ';

export function clientLoginOutcome(answer: unknown, base: string): AuthOutcome {
  const outcome = answerOutcome(answer, 'login');
  if (outcome.ok || !outcome.error.startsWith(APP_NETWORK_FAILURE)) return outcome;
  console.error('[Login] back end unreachable:', outcome.error);
  return { ok: false, error: unreachableText(base) };
}

async function logIn(base: string, request: AuthRequest, device: DeviceInfo, fetchFn: FetchFn): Promise<AuthOutcome> {
  try {
    return clientLoginOutcome(await app.ClientLogin(base, request.username, request.password, device), base);
  } catch (error) {
    console.error('[Login] ClientLogin failed, signing in directly:', (error as Error).message);
  }
  const body = { username: request.username, password: request.password, device_info: device };
  return postCredentials(`${base}/api/client/login`, body, 'login', base, fetchFn);
}

function register(base: string, request: AuthRequest, device: DeviceInfo, fetchFn: FetchFn): Promise<AuthOutcome> {
  const body = { invite_code: request.inviteCode, username: request.username, password: request.password, device_info: device };
  return postCredentials(`${base}/api/client/register`, body, 'register', base, fetchFn);
}

// Failures here never block the sign-in.
async function registerDevice(store: KeyValueStore, base: string, token: string, device: DeviceInfo, fetchFn: FetchFn) {
  try {
    const version = await fetchVersionToken(store, base);
    await fetchFn(`${base}/api/client/device`, {
      method: 'POST',
      headers: backendHeaders(token, version),
      body: JSON.stringify(device),
    });
  } catch (error) {
    console.error('[Login] device registration failed:', (error as Error).message);
  }
}

export async function authenticate(store: KeyValueStore, request: AuthRequest, fetchFn: FetchFn): Promise<AuthOutcome> {
  const base = baseUrl(store);
  const device = await collectDeviceInfo();
  const outcome =
    request.mode === 'login' ? await logIn(base, request, device, fetchFn) : await register(base, request, device, fetchFn);
  if (!outcome.ok) return outcome;

  storeSignIn(store, outcome.answer);
  if (request.remember) await rememberCredentials(store, request.username, request.password);
  else forgetCredentials(store);
  if (request.mode === 'login') await registerDevice(store, base, outcome.answer.token, device, fetchFn);
  return outcome;
}
