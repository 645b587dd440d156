import { useEffect, useState } from 'react';
import { app, type BuiltInRule } from '../../bridge/app';
import { BuiltInRuleRow } from './RuleRows';

// Why a name goes direct or is refused without a rule of the user's: the rules every session
// starts with, read-only.
export function BuiltInRulesCard() {
  const [rules, setRules] = useState<BuiltInRule[]>([]);
  useEffect(() => {
    app.GetBuiltInRoutingRules().then(
      (loaded) => setRules(loaded ?? []),
      (error: Error) => console.error('[Routing] GetBuiltInRoutingRules failed:', error.message),
    );
  }, []);
  return <BuiltInRulesList rules={rules} />;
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
