import { describe, expect, it } from 'vitest';
import type { DeviceInfo } from '../bridge/app';
import { DEFAULT_BACKEND_URL } from '../config';
import { MemoryStore } from '../test_support/memory_store';
import { accountOutcome, authenticate, unreachableText, type AccountCalls, type AuthMode } from './sign_in';

const base = 'http://b.test';
const device: DeviceInfo = { mac: 'aa:bb', serial: '', platform: 'linux', hostname: 'desk' };

describe("the application's sign-in answers", () => {
  const signedIn = { success: true, token: 'tok', username: 'demo', subscription_warning: 'Подписка заканчивается через 3 дня' };
  const unreachable = { success: false, token: '', message: 'Ошибка подключения к серверу: connection refused' };
  it.each<[string, AuthMode, unknown, unknown]>([
    ['back end unreachable', 'login', unreachable, { ok: false, error: unreachableText(base) }],
    ['registration, back end unreachable', 'register', unreachable, { ok: false, error: 'Не удалось зарегистрироваться' }],
    ['back end refusal', 'login', { success: false, message: 'Неверный логин или пароль' }, { ok: false, error: 'Неверный логин или пароль' }],
    ['refusal without message', 'login', { success: false, token: '' }, { ok: false, error: 'Ошибка авторизации' }],
    ['registration refusal without message', 'register', {}, { ok: false, error: 'Ошибка регистрации' }],
    ['not an answer at all', 'login', null, { ok: false, error: 'Ошибка авторизации' }],
    ['success with a subscription warning', 'login', signedIn, { ok: true, answer: signedIn }],
  ])('%s', (_name, mode, answer, outcome) => {
    expect(accountOutcome(answer, mode, base)).toEqual(outcome);
  });

  it('lists what to check when the back end cannot be reached', () => {
    expect(unreachableText('http://b.test').split('\n')).toEqual([
      'Не удалось подключиться к серверу http://b.test',
      '',
      'Проверьте:',
      '• Сервер запущен и доступен',
      '• Порт 8080 открыт в firewall',
      '• Адрес сервера правильный',
      '• Сервер разрешает подключения с вашего IP',
    ]);
  });
});

// An application stand-in that records what the page asked of it.
function fakeAccount(answer: unknown, deviceRegistration: Promise<unknown> = Promise.resolve(null)) {
  const calls: unknown[][] = [];
  const account: AccountCalls = {
    login: (...args) => (calls.push(['login', ...args]), Promise.resolve(answer)),
    register: (...args) => (calls.push(['register', ...args]), Promise.resolve(answer)),
    registerDevice: (...args) => (calls.push(['registerDevice', ...args]), deviceRegistration),
  };
  return { account, calls };
}

describe('authenticate', () => {
  const login = { success: true, token: 'tok', refresh_token: 'ref', user_id: 'u1', username: 'demo' };
  const request = { mode: 'login' as const, username: 'demo', password: 'pw', inviteCode: '', remember: false };
  const deviceInfo = () => Promise.resolve(device);

  it('signs in through the application, keeps no token and registers the device', async () => {
    const store = new MemoryStore({ saved_username: 'old', remember_me: 'true' });
    const { account, calls } = fakeAccount(login);
    const outcome = await authenticate(store, request, account, deviceInfo);
    expect(outcome.ok).toBe(true);
    expect(calls).toEqual([
      ['login', DEFAULT_BACKEND_URL, 'demo', 'pw', device],
      ['registerDevice', device],
    ]);
    expect(Object.fromEntries(store.values)).toEqual({ server_url: DEFAULT_BACKEND_URL });
  });

  it('a failed device registration does not matter', async () => {
    const { account } = fakeAccount(login, Promise.reject(new Error('HTTP 500')));
    await expect(authenticate(new MemoryStore(), request, account, deviceInfo)).resolves.toMatchObject({ ok: true });
  });

  it('remembers the user name but never a password it cannot protect', async () => {
    const store = new MemoryStore({ saved_password: 'stale' });
    await authenticate(store, { ...request, remember: true }, fakeAccount(login).account, deviceInfo);
    expect(store.getItem('saved_username')).toBe('demo');
    expect(store.getItem('remember_me')).toBe('true');
    expect(store.getItem('saved_password')).toBeNull();
  });

  it('registration passes the invite code and registers no device', async () => {
    const { account, calls } = fakeAccount(login);
    const outcome = await authenticate(new MemoryStore(), { ...request, mode: 'register', inviteCode: 'INV' }, account, deviceInfo);
    expect(outcome.ok).toBe(true);
    expect(calls).toEqual([['register', DEFAULT_BACKEND_URL, 'INV', 'demo', 'pw', device]]);
  });

  it('a refusal stores nothing', async () => {
    const store = new MemoryStore();
    const { account, calls } = fakeAccount({ success: false, message: 'Неверный логин или пароль' });
    const outcome = await authenticate(store, { ...request, remember: true }, account, deviceInfo);
    expect(outcome).toEqual({ ok: false, error: 'Неверный логин или пароль' });
    expect(store.values.size).toBe(0);
    expect(calls).toHaveLength(1);
  });

  it('a bridge that fails says why', async () => {
    const account: AccountCalls = {
      login: () => Promise.reject(new Error('Window is undefined')),
      register: () => Promise.reject(new Error('')),
      registerDevice: () => Promise.resolve(null),
    };
    await expect(authenticate(new MemoryStore(), request, account, deviceInfo)).resolves.toEqual({
      ok: false,
      error: 'Window is undefined',
    });
    await expect(authenticate(new MemoryStore(), { ...request, mode: 'register' }, account, deviceInfo)).resolves.toEqual({
      ok: false,
      error: 'Не удалось зарегистрироваться',
    });
  });
});
