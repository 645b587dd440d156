import type { BuiltInRule } from '../../bridge/app';
import { useAppQuery } from '../../data/use_app_query';
import { BuiltInRuleRow } from './RuleRows';

// Why a name goes direct or is refused without a rule of the user's: the rules every session
// starts with, read-only.
export function BuiltInRulesCard() {
  const { data } = useAppQuery('GetBuiltInRoutingRules', []);
  return <BuiltInRulesList rules={data ?? []} />;
}

export function BuiltInRulesList({ rules }: { rules: BuiltInRule[] }) {
  return (
    <section className="card">
      <details>
        <summary>
          <strong>📋 Встроенные правила ({rules.length})</strong>
        </summary>
        <p className="hint">
          Эти правила действуют всегда и не редактируются. Ваше правило для того же адреса заменяет встроенное, а
          правило с большим приоритетом имеет преимущество.
        </p>
        <div className="rule-list">
          {rules.map((rule, i) => (
            <BuiltInRuleRow key={`${rule.source}-${rule.id}-${i}`} rule={rule} />
          ))}
        </div>
      </details>
    </section>
  );
}
