import { describe, expect, it } from 'vitest';

import { DNS_LEAK_TEXTS, WEBRTC_LEAK_TEXTS, cardFailures, dnsForwarderText, dnsPortHint, isPort, leakView } from './leak_texts';

describe('leakView', () => {
  it.each([
    [{ has_leak: true, leaked_ips: ['10.0.0.2', '192.0.2.1'], stats: {} }, DNS_LEAK_TEXTS,
      { leak: true, title: '⚠️ Обнаружена утечка DNS!', detail: 'Утеченные IP: 10.0.0.2, 192.0.2.1' }],
    [{ has_leak: true, leaked_ips: null, stats: {} }, WEBRTC_LEAK_TEXTS,
      { leak: true, title: '⚠️ Обнаружена утечка WebRTC!', detail: 'Утеченные IP: N/A' }],
    [{ has_leak: false, leaked_ips: [], stats: {} }, DNS_LEAK_TEXTS, { leak: false, title: '✅ Утечек DNS не обнаружено' }],
    [{ has_leak: false, leaked_ips: null, stats: {} }, WEBRTC_LEAK_TEXTS,
      { leak: false, title: '✅ Утечек WebRTC не обнаружено' }],
  ])('%j', (result, texts, view) => {
    expect(leakView(result, texts)).toEqual(view);
  });
});

describe('dnsForwarderText', () => {
  it.each([
    [true, { listen_addresses: ['127.0.0.1:53', '[::1]:53'] }, 'DNS-сервер защиты слушает: 127.0.0.1:53, [::1]:53'],
    [false, { error: 'DNS forwarder not running: listen udp 127.0.0.1:53: Permission denied' },
      'DNS-сервер защиты не запущен: DNS forwarder not running: listen udp 127.0.0.1:53: Permission denied'],
    [false, { error: '' }, null],
    [false, {}, null],
  ])('enabled %s, %j', (enabled, stats, text) => {
    expect(dnsForwarderText(enabled, stats)).toBe(text);
  });
});

describe('isPort', () => {
  it.each([
    ['5353', true], ['1', true], ['65535', true], ['0', false], ['65536', false], ['', false],
    ['-53', false], ['53.5', false], ['5e3', false], [' 53', false], ['053', true],
  ])('%j', (text, port) => {
    expect(isPort(text)).toBe(port);
  });
});

describe('dnsPortHint', () => {
  it('asks for another port where 53 needs rights, and says how to point the system at it', () => {
    expect(dnsPortHint(53)).toContain('Порт 53 требует прав администратора');
    expect(dnsPortHint(5353)).toBe(
      'Укажите системе DNS-сервер 127.0.0.1:5353, например: resolvectl dns <интерфейс> 127.0.0.1:5353',
    );
  });
});

describe('cardFailures', () => {
  it('gives each failed call its own text, in the order of the calls, and nothing for the others', () => {
    expect(cardFailures(['Ошибка A', 'refused'], ['Ошибка B', null], ['Ошибка C', 'timeout'])).toEqual([
      'Ошибка A: refused',
      'Ошибка C: timeout',
    ]);
    expect(cardFailures(['Ошибка A', null])).toEqual([]);
  });
});
