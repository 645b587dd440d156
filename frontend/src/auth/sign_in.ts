import { app, type DeviceInfo, type LoginResponse } from '../bridge/app';
import { isRecord } from '../backend/request';
import type { KeyValueStore } from '../storage';
import { collectDeviceInfo } from './device';
import { forgetCredentials, rememberCredentials } from './remembered';
import { baseUrl, rememberBackend } from './session';

export type AuthMode = 'login' | 'register';

export interface AuthRequest {
  mode: AuthMode;
  username: string;
  password: string;
  inviteCode: string;
  remember: boolean;
}

export type AuthOutcome = { ok: true; answer: LoginResponse } | { ok: false; error: string };

// The application signs in and keeps the session; the page only asks.
export interface AccountCalls {
  login(base: string, username: string, password: string, device: DeviceInfo): Promise<unknown>;
  register(base: string, inviteCode: string, username: string, password: string, device: DeviceInfo): Promise<unknown>;
  registerDevice(device: DeviceInfo): Promise<unknown>;
}

const applicationAccount: AccountCalls = {
  login: app.ClientLogin,
  register: app.ClientRegister,
  registerDevice: app.RegisterDevice,
};

const REFUSED: Record<AuthMode, string> = { login: 'Ошибка авторизации', register: 'Ошибка регистрации' };
const FAILED: Record<AuthMode, string> = { login: 'Не удалось подключиться к серверу', register: 'Не удалось зарегистрироваться' };

// The application never fails a sign-in: a back end it cannot reach comes back as a refusal whose
// message begins with this text and goes on with the network error.
const APP_NETWORK_FAILURE = 'Ошибка подключения к серверу: ';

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

export function accountOutcome(answer: unknown, mode: AuthMode, base: string): AuthOutcome {
  if (isRecord(answer) && answer.success === true) return { ok: true, answer: answer as unknown as LoginResponse };
  const message = isRecord(answer) && typeof answer.message === 'string' ? answer.message : '';
  if (message.startsWith(APP_NETWORK_FAILURE)) {
    console.error('[Login] back end unreachable:', message);
    return { ok: false, error: mode === 'login' ? unreachableText(base) : FAILED.register };
  }
  return { ok: false, error: message || REFUSED[mode] };
}

export async function authenticate(
  store: KeyValueStore,
  request: AuthRequest,
  account: AccountCalls = applicationAccount,
  deviceInfo: () => Promise<DeviceInfo> = collectDeviceInfo,
): Promise<AuthOutcome> {
  const base = baseUrl(store);
  const device = await deviceInfo();
  let outcome: AuthOutcome;
  try {
    const answer =
      request.mode === 'login'
        ? await account.login(base, request.username, request.password, device)
        : await account.register(base, request.inviteCode, request.username, request.password, device);
    outcome = accountOutcome(answer, request.mode, base);
  } catch (error) {
    outcome = { ok: false, error: (error instanceof Error && error.message) || FAILED[request.mode] };
  }
  if (!outcome.ok) return outcome;

  rememberBackend(store);
  if (request.remember) await rememberCredentials(store, request.username, request.password);
  else forgetCredentials(store);
  // Failures here never block the sign-in.
  if (request.mode === 'login') {
    await account.registerDevice(device).catch((error: unknown) => {
      console.error('[Login] device registration failed:', (error as Error).message);
    });
  }
  return outcome;
}
