import { describe, expect, it } from 'vitest';
import { actionLabel, exceptionCount, exceptionEntries, exceptionRule, gfwListText, newRule, parseRulesText, typeLabel } from './rules';

describe('rule texts', () => {
  it.each([
    ['domain', '🌐 Домен'],
    ['keyword', '🔑 Ключевое слово'],
    ['ip', '📍 IP'],
    ['geoip', '🌍 Гео IP'],
    ['geosite', '🌐 Гео сайт'],
    ['app', '📱 Приложение'],
    ['port', 'port'],
  ])('type %s', (type, label) => expect(typeLabel(type)).toBe(label));

  it.each([
    ['direct', '🔓 Напрямую'],
    ['proxy', '⚡ Через ускорение'],
    ['block', '🛑 Заблокировано'],
    ['elsewhere', 'elsewhere'],
  ])('action %s', (action, label) => expect(actionLabel(action)).toBe(label));
});

describe('newRule', () => {
  it('fills the description and the fixed priority', () => {
    expect(newRule('domain', 'a.example', 'proxy', '', 1700000000000)).toEqual({
      id: 'rule-1700000000000',
      type: 'domain',
      match: 'a.example',
      action: 'proxy',
      description: 'domain: a.example',
      priority: 50,
    });
    expect(newRule('app', '/usr/bin/x', 'direct', 'X', 1).description).toBe('X');
  });
});

describe('exception list', () => {
  it.each([
    ['a.example, b.example\n\n', ['a.example', 'b.example']],
    ['  one.example \n two.example,,three.example\n', ['one.example', 'two.example', 'three.example']],
    ['', []],
    [' , \n ', []],
  ])('%j', (text, entries) => expect(exceptionEntries(text)).toEqual(entries));

  it('counts the non-empty lines', () => {
    expect(exceptionCount('a\n\n b \n')).toBe(2);
    expect(exceptionCount('')).toBe(0);
  });

  it('makes direct domain rules', () => {
    expect(exceptionRule('a.example', 5, 0.25)).toEqual({
      id: 'bypass-5-0.25',
      type: 'domain',
      match: 'a.example',
      action: 'direct',
      description: 'Импортировано из списка исключений: a.example',
      priority: 50,
    });
  });
});

describe('gfwListText', () => {
  const plain = '[AutoProxy 0.2.9]\n! comment\n||a.example\n';
  it.each([
    ['a text with "!" or "[" stays as it is', plain, plain],
    ['base64 is decoded', btoa('||a.example\n@@||b.example\n'), '||a.example\n@@||b.example\n'],
    ['base64 split over lines is decoded', btoa('||a.example\n').replace(/(.{4})/, '$1\n'), '||a.example\n'],
    ['text that is not base64 stays', 'a.example\nb.example', 'a.example\nb.example'],
    ['empty stays empty', '', ''],
  ])('%s', (_name, downloaded, expected) => expect(gfwListText(downloaded)).toBe(expected));
});

describe('parseRulesText', () => {
  it.each([
    ['null', []],
    ['[]', []],
    ['[{"id":"a","type":"ip","match":"10.0.0.0/8","action":"block","priority":1,"description":""}]', [
      { id: 'a', type: 'ip', match: '10.0.0.0/8', action: 'block', priority: 1, description: '' },
    ]],
  ])('%s', (text, rules) => expect(parseRulesText(text)).toEqual(rules));
});
