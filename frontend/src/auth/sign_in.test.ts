import { describe, expect, it } from 'vitest';
import { DEFAULT_BACKEND_URL } from '../config';
import { fakeFetch, type FakeAnswer } from '../test_support/fake_fetch';
import { MemoryStore } from '../test_support/memory_store';
import { authenticate, clientLoginOutcome, postCredentials, unreachableText, type AuthMode } from './sign_in';

describe('postCredentials answers', () => {
  const base = 'http://b.test';
  it.each<[string, AuthMode, FakeAnswer | Error, string]>([
    ['refusal with message', 'login', { status: 401, body: { success: false, message: 'Неверный пароль' } }, 'Неверный пароль'],
    ['refusal without message', 'login', { status: 403, body: { success: false } }, 'Ошибка авторизации'],
    ['registration refusal without message', 'register', { status: 400, body: {} }, 'Ошибка регистрации'],
    ['plain-text 500', 'login', { status: 500, body: 'database down' }, 'Ошибка сервера: 500 database down'],
    ['success status, not JSON', 'login', { status: 200, body: 'x'.repeat(150) }, `Сервер вернул не JSON ответ: ${'x'.repeat(100)}`],
    ['JSON success false', 'login', { body: { success: false, message: 'Подписка истекла' } }, 'Подписка истекла'],
    ['back end unreachable', 'login', new TypeError('Failed to fetch'), unreachableText(base)],
    ['registration unreachable', 'register', new TypeError('Failed to fetch'), 'Failed to fetch'],
    ['other request failure', 'login', new Error(''), 'Не удалось подключиться к серверу'],
    ['other registration failure', 'register', new Error(''), 'Не удалось зарегистрироваться'],
  ])('%s', async (_name, mode, answer, error) => {
    await expect(postCredentials(`${base}/x`, {}, mode, base, fakeFetch(answer))).resolves.toEqual({ ok: false, error });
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

describe('ClientLogin answers', () => {
  const base = 'http://b.test';
  const signedIn = { success: true, token: 'tok', username: 'demo', subscription_warning: 'Подписка заканчивается через 3 дня' };
  it.each<[string, unknown, unknown]>([
    ['back end unreachable', { success: false, token: '', message: 'Ошибка подключения к серверу: connection refused' }, { ok: false, error: unreachableText(base) }],
    ['back end refusal', { success: false, token: '', message: 'Неверный логин или пароль' }, { ok: false, error: 'Неверный логин или пароль' }],
    ['refusal without message', { success: false, token: '' }, { ok: false, error: 'Ошибка авторизации' }],
    ['success with a subscription warning', signedIn, { ok: true, answer: signedIn }],
  ])('%s', (_name, answer, outcome) => {
    expect(clientLoginOutcome(answer, base)).toEqual(outcome);
  });
});

// Outside a window every application call fails ("Window is undefined"), which exercises the
// fallbacks: default device information and the direct sign-in request.
describe('authenticate without the application', () => {
  const login = { success: true, token: 'tok', refresh_token: 'ref', user_id: 'u1', username: 'demo', expires_at: '2030-01-01T00:00:00Z' };

  it('signs in directly, stores the session with the default back end and registers the device', async () => {
    const store = new MemoryStore({ server_url: DEFAULT_BACKEND_URL, saved_username: 'old', remember_me: 'true' });
    const fetch = fakeFetch({ body: login }, { body: { success: true } });
    const outcome = await authenticate(store, { mode: 'login', username: 'demo', password: 'pw', inviteCode: '', remember: false }, fetch);
    expect(outcome.ok).toBe(true);
    expect(fetch.requests[0].url).toBe(`${DEFAULT_BACKEND_URL}/api/client/login`);
    expect(JSON.parse(fetch.requests[0].body!)).toEqual({
      username: 'demo',
      password: 'pw',
      device_info: { mac: '', serial: '', platform: 'darwin', hostname: 'unknown' },
    });
    expect(fetch.requests[1]).toMatchObject({ url: `${DEFAULT_BACKEND_URL}/api/client/device`, headers: { Authorization: 'Bearer tok' } });
    expect(Object.fromEntries(store.values)).toEqual({
      auth_token: 'tok',
      refresh_token: 'ref',
      user_id: 'u1',
      username: 'demo',
      token_expires_at: '2030-01-01T00:00:00Z',
      server_url: DEFAULT_BACKEND_URL,
    });
  });

  it('a failed device registration does not matter', async () => {
    const store = new MemoryStore();
    const fetch = fakeFetch({ body: login }, new TypeError('Failed to fetch'));
    const outcome = await authenticate(store, { mode: 'login', username: 'demo', password: 'pw', inviteCode: '', remember: false }, fetch);
    expect(outcome.ok).toBe(true);
  });

  it('remembers the user name but never a password it cannot protect', async () => {
    const store = new MemoryStore({ saved_password: 'stale' });
    const fetch = fakeFetch({ body: login }, { body: { success: true } });
    await authenticate(store, { mode: 'login', username: 'demo', password: 'pw', inviteCode: '', remember: true }, fetch);
    expect(store.getItem('saved_username')).toBe('demo');
    expect(store.getItem('remember_me')).toBe('true');
    expect(store.getItem('saved_password')).toBeNull();
  });

  it('registration posts the invite code and registers no device', async () => {
    const store = new MemoryStore();
    const fetch = fakeFetch({ body: login });
    const outcome = await authenticate(store, { mode: 'register', username: 'n', password: 'p', inviteCode: 'INV', remember: false }, fetch);
    expect(outcome.ok).toBe(true);
    expect(fetch.requests).toHaveLength(1);
    expect(fetch.requests[0].url).toBe(`${DEFAULT_BACKEND_URL}/api/client/register`);
    expect(JSON.parse(fetch.requests[0].body!)).toMatchObject({ invite_code: 'INV', username: 'n', password: 'p' });
  });

  it('a refusal stores nothing', async () => {
    const store = new MemoryStore();
    const fetch = fakeFetch({ status: 401, body: { success: false, message: 'Неверный логин или пароль' } });
    const outcome = await authenticate(store, { mode: 'login', username: 'demo', password: 'bad', inviteCode: '', remember: true }, fetch);
    expect(outcome).toEqual({ ok: false, error: 'Неверный логин или пароль' });
    expect(store.values.size).toBe(0);
  });
});
