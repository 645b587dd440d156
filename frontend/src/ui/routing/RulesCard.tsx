import type { RoutingRule } from '../../bridge/app';
import { exceptionCount } from '../../routing/rules';
import { RuleRow } from './RuleRows';

export interface RulesCardProps {
  rules: RoutingRule[] | null; // null while loading
  bypassText: string;
  onAdd: () => void;
  onImport: () => void;
  onRemove: (id: string) => void;
}

export function RulesCard({ rules, bypassText, onAdd, onImport, onRemove }: RulesCardProps) {
  const count = exceptionCount(bypassText);
  return (
    <section className="card">
      <div className="card-header">
        <h3>🔀 Правила маршрутизации (Split Tunneling)</h3>
        <button type="button" className="secondary-button" data-testid="add-rule" onClick={onAdd}>
          + Добавить правило
        </button>
      </div>
      <p className="hint">
        Домен совпадает с самим адресом и всеми его поддоменами, ключевое слово - с любым адресом, который его
        содержит, IP - с адресами из диапазона CIDR. Действие решает, идет ли трафик напрямую, через ускорение или
        блокируется.
      </p>
      {count > 0 && (
        <button type="button" className="secondary-button" data-testid="import-exceptions" onClick={onImport}>
          📥 Импортировать список исключений ({count} элементов)
        </button>
      )}
      {rules === null && <p className="hint">Загрузка правил...</p>}
      {rules !== null && rules.length === 0 && (
        <p className="hint">Правила не настроены. Весь трафик будет идти через ускорение.</p>
      )}
      {rules !== null && rules.length > 0 && (
        <div className="rule-list">
          {rules.map((rule, i) => (
            <RuleRow key={`${rule.id}-${i}`} rule={rule} onRemove={onRemove} />
          ))}
        </div>
      )}
    </section>
  );
}
