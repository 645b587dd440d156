import { renderToStaticMarkup } from 'react-dom/server';
import { describe, expect, it } from 'vitest';
import type { BuiltInRule, RoutingRule } from '../../bridge/app';
import { BuiltInRulesList } from './BuiltInRulesCard';
import { ModeCard } from './ModeCard';
import { RulesCard } from './RulesCard';

const noop = () => {};
const text = (markup: string) => markup.replace(/<[^>]+>/g, ' ').replace(/\s+/g, ' ');

const rule: RoutingRule = {
  id: 'rule-1',
  type: 'keyword',
  match: 'tracker',
  action: 'block',
  description: 'keyword: tracker',
  priority: 50,
};

describe('RulesCard', () => {
  it.each([
    ['loading', null, '', 'Загрузка правил...'],
    ['no rules', [], '', 'Правила не настроены. Весь трафик будет идти через ускорение.'],
    ['a rule', [rule], '', '🔑 Ключевое слово 🛑 Заблокировано tracker ✕ keyword: tracker'],
    ['an exception list', [], 'a.example\n\nb.example\n', '📥 Импортировать список исключений (2 элементов)'],
  ])('%s', (_name, rules, bypassText, shown) => {
    const markup = renderToStaticMarkup(
      <RulesCard rules={rules} bypassText={bypassText} onAdd={noop} onImport={noop} onRemove={noop} />,
    );
    expect(text(markup)).toContain(shown);
    expect(text(markup)).toContain('🔀 Правила маршрутизации (Split Tunneling)');
  });

  it('offers no import without an exception list', () => {
    const markup = renderToStaticMarkup(<RulesCard rules={[]} bypassText={' \n'} onAdd={noop} onImport={noop} onRemove={noop} />);
    expect(markup).not.toContain('import-exceptions');
  });
});

describe('ModeCard', () => {
  it('shows the three modes with the chosen one selected', () => {
    const markup = renderToStaticMarkup(<ModeCard mode="direct" onChange={noop} />);
    expect(text(markup)).toContain('Глобальный (весь трафик через ускорение) Умный (по правилам) Прямой (без ускорения)');
    expect(markup).toMatch(/<option value="direct" selected="">/);
  });
});

describe('BuiltInRulesList', () => {
  it('shows each rule read-only with its source', () => {
    const rules: BuiltInRule[] = [
      { id: 'local-localhost', type: 'domain', match: 'localhost', action: 'direct', priority: 100, description: 'Local domain', source: 'local' },
      { id: 'ru-dotru', type: 'domain', match: '.ru', action: 'direct', priority: 90, description: '', source: 'builtin' },
      { id: 'block-keyword-advertising', type: 'keyword', match: 'advertising', action: 'block', priority: 70, description: '', source: 'builtin' },
    ];
    const markup = renderToStaticMarkup(<BuiltInRulesList rules={rules} />);
    expect(text(markup)).toContain('Встроенные правила (3)');
    expect(text(markup)).toContain('Встроенная таблица 🔑 Ключевое слово · 🛑 Заблокировано advertising 70');
    expect(text(markup)).toContain('Локальная сеть 🌐 Домен · 🔓 Напрямую localhost 100');
    expect(markup).not.toContain('<button');
  });
});
