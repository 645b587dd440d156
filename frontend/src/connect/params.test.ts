import { describe, expect, it } from 'vitest';
import { fakeFetch } from '../test_support/fake_fetch';
import { INCOMPLETE_SERVER_ALERT, connectParams } from './params';
import { fetchUserId } from './user_id';
import { connectFailureText } from './texts';

const rotating = {
  id: 's1',
  address: '127.0.0.1:8443',
  public_key: 'pk',
  short_id: 'ab12',
  server_name: 'cdn.example.test',
  server_names: ['a.example.test', 'b.example.test'],
  fingerprint: 'firefox',
  rotate_sni: true,
  sni_rotate_interval: '5m',
  pinned_public_key: 'sha256/pin',
};

describe('connectParams', () => {
  it.each([
    ['local switch unset follows the server', null, true, ['a.example.test', 'b.example.test'], '5m'],
    ['local switch on follows the server', true, true, ['a.example.test', 'b.example.test'], '5m'],
    ['local switch off wins', false, false, [], ''],
  ])('%s', (_name, localSni, rotate, names, interval) => {
    const prepared = connectParams(rotating, localSni, 'default.example.test');
    expect(prepared).toEqual({
      ok: true,
      params: {
        address: '127.0.0.1:8443',
        user_id: '',
        server_name: 'cdn.example.test',
        server_names: names,
        public_key: 'pk',
        short_id: 'ab12',
        fingerprint: 'firefox',
        rotate_sni: rotate,
        sni_rotate_interval: interval,
        pinned_public_key: 'sha256/pin',
      },
    });
  });

  it('fills the camouflage name and fingerprint defaults; no rotation without the server asking', () => {
    const prepared = connectParams({ id: 's2', address: 'h:443', public_key: 'pk', short_id: '01' }, true, 'www.google.com');
    expect(prepared.ok && prepared.params).toMatchObject({
      server_name: 'www.google.com',
      fingerprint: 'chrome',
      rotate_sni: false,
      server_names: [],
      sni_rotate_interval: '',
      pinned_public_key: '',
    });
  });

  it.each(['address', 'public_key', 'short_id'])('without %s the configuration is incomplete', (field) => {
    const entry = { ...rotating, [field]: '' };
    expect(connectParams(entry, null, 'x')).toEqual({ ok: false, alert: INCOMPLETE_SERVER_ALERT });
  });
});

describe('fetchUserId', () => {
  it('reads user_id from the user configuration with the bearer and version tokens', async () => {
    const fetch = fakeFetch({ body: { success: true, user_id: 'uuid-1' } });
    await expect(fetchUserId('http://b.test', 'tok', 'ver', fetch)).resolves.toEqual({ ok: true, userId: 'uuid-1' });
    expect(fetch.requests[0]).toMatchObject({
      url: 'http://b.test/api/client/config',
      headers: { Authorization: 'Bearer tok', 'X-Client-Version': 'ver' },
    });
  });

  it.each([
    ['no token', '', [], 'Требуется авторизация'],
    ['failed status', 'tok', [{ status: 403, body: { success: false } }], 'Не удалось загрузить конфигурацию: 403'],
    ['no user_id', 'tok', [{ body: { success: true } }], 'Не удалось получить user_id из конфигурации сервера ускорения'],
    ['not a success', 'tok', [{ body: { success: false, user_id: 'u' } }], 'Не удалось получить user_id из конфигурации сервера ускорения'],
    ['unreachable', 'tok', [new TypeError('Failed to fetch')], 'Не удалось загрузить конфигурацию пользователя'],
  ])('%s', async (_name, token, answers, alert) => {
    await expect(fetchUserId('http://b.test', token, '', fakeFetch(...answers))).resolves.toEqual({ ok: false, alert });
  });
});

it('the connect failure names the address and user of the configuration used', () => {
  const text = connectFailureText('dial failed', '127.0.0.1:8443', 'uuid-1');
  expect(text.split('\n')).toEqual([
    'Не удалось активировать ускорение: dial failed',
    '',
    'Проверьте:',
    '- Сервер ускорения запущен и доступен по адресу 127.0.0.1:8443',
    '- Правильный порт (обычно 444 или 443)',
    '- UUID пользователя (uuid-1) настроен на сервере',
    '- Публичный ключ и Short ID соответствуют серверу',
    '- Firewall разрешает подключения на порт сервера',
    '',
    'Если это второй сервер, убедитесь, что UUID пользователя настроен на этом сервере в админ-панели.',
  ]);
});
