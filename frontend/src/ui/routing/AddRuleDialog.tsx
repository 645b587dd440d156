import { useState } from 'react';
import type { RoutingRule } from '../../bridge/app';
import { useAppQuery } from '../../data/use_app_query';
import { newRule, RULE_ACTIONS, RULE_TYPES } from '../../routing/rules';

export interface AddRuleDialogProps {
  adding: boolean;
  onAdd: (rule: RoutingRule) => void;
  onClose: () => void;
}

export function AddRuleDialog({ adding, onAdd, onClose }: AddRuleDialogProps) {
  const [type, setType] = useState('domain');
  const [match, setMatch] = useState('');
  const [action, setAction] = useState('direct');
  const [description, setDescription] = useState('');
  const [manualPath, setManualPath] = useState(false);
  // Asked each time "app" is chosen; a failed lookup offers the manual path as an empty list does.
  const applications = useAppQuery('GetApplications', [], { enabled: type === 'app' });
  const apps = applications.data ?? (applications.error === null ? null : []);

  const changeType = (next: string) => {
    setType(next);
    setMatch('');
    setManualPath(false);
  };

  const pickApp = (path: string) => {
    setMatch(path);
    const picked = apps?.find((a) => a.path === path);
    if (picked) setDescription(picked.name);
  };

  const submit = () => {
    if (!match || !type || !action) {
      window.alert('Заполните все поля');
      return;
    }
    onAdd(newRule(type, match, action, description, Date.now()));
  };

  const placeholder = RULE_TYPES.find((t) => t.value === type)?.placeholder ?? '';
  const picking = type === 'app' && !manualPath;
  return (
    <div className="dialog-backdrop">
      <div className="dialog" role="dialog" aria-label="Добавить правило">
        <h3>Добавить правило</h3>
        <label className="field">
          Тип:
          <select data-testid="rule-type" value={type} onChange={(e) => changeType(e.target.value)}>
            {RULE_TYPES.map((t) => (
              <option key={t.value} value={t.value}>
                {t.label}
              </option>
            ))}
          </select>
        </label>
        {picking && apps === null && <p className="hint">Загрузка приложений...</p>}
        {picking && apps !== null && apps.length === 0 && (
          <p className="hint">Приложения не найдены. Введите путь вручную.</p>
        )}
        {picking && apps !== null && apps.length > 0 && (
          <label className="field">
            Выберите приложение:
            <select value={match} onChange={(e) => pickApp(e.target.value)}>
              <option value="">Выберите приложение...</option>
              {apps.map((a) => (
                <option key={a.path + a.name} value={a.path}>
                  {a.name}
                </option>
              ))}
            </select>
          </label>
        )}
        {picking && (
          <button type="button" className="secondary-button" onClick={() => setManualPath(true)}>
            Ввести путь вручную
          </button>
        )}
        {!picking && (
          <label className="field">
            Значение:
            <input
              type="text"
              data-testid="rule-match"
              value={match}
              placeholder={placeholder}
              onChange={(e) => setMatch(e.target.value)}
            />
          </label>
        )}
        <label className="field">
          Действие:
          <select data-testid="rule-action" value={action} onChange={(e) => setAction(e.target.value)}>
            {RULE_ACTIONS.map((a) => (
              <option key={a.value} value={a.value}>
                {a.label}
              </option>
            ))}
          </select>
        </label>
        <label className="field">
          Описание (необязательно):
          <input
            type="text"
            value={description}
            placeholder="Описание правила"
            onChange={(e) => setDescription(e.target.value)}
          />
        </label>
        <div className="dialog-buttons">
          <button type="button" className="secondary-button" onClick={onClose}>
            Отмена
          </button>
          <button type="button" className="primary-button" data-testid="rule-submit" disabled={adding} onClick={submit}>
            Добавить
          </button>
        </div>
      </div>
    </div>
  );
}
