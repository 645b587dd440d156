import type { BuiltInRule, RoutingRule } from '../../bridge/app';
import { actionLabel, typeLabel } from '../../routing/rules';

export function RuleRow({ rule, onRemove }: { rule: RoutingRule; onRemove: (id: string) => void }) {
  return (
    <div className="rule-row" data-testid="rule-row">
      <span>{typeLabel(rule.type)}</span>
      <span>{actionLabel(rule.action)}</span>
      <span className="rule-match">{rule.match}</span>
      <button type="button" className="secondary-button" title="Удалить" onClick={() => onRemove(rule.id)}>
        ✕
      </button>
      {rule.description && <span className="rule-description">{rule.description}</span>}
    </div>
  );
}

const SOURCES: Record<BuiltInRule['source'], string> = {
  local: 'Локальная сеть',
  builtin: 'Встроенная таблица',
};

export function BuiltInRuleRow({ rule }: { rule: BuiltInRule }) {
  return (
    <div className="rule-row read-only" data-testid="builtin-rule-row">
      <span>{SOURCES[rule.source]}</span>
      <span>
        {typeLabel(rule.type)} · {actionLabel(rule.action)}
      </span>
      <span className="rule-match">{rule.match}</span>
      <span className="muted" title="Приоритет">
        {rule.priority}
      </span>
    </div>
  );
}
