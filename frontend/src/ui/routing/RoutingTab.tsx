import { useCallback, useEffect, useState } from 'react';
import { app, type RoutingRule } from '../../bridge/app';
import { exceptionEntries, exceptionRule } from '../../routing/rules';
import { AddRuleDialog } from './AddRuleDialog';
import { BuiltInRulesCard } from './BuiltInRulesCard';
import { GfwListCard } from './GfwListCard';
import { ImportDialog } from './ImportDialog';
import { ModeCard } from './ModeCard';
import { RulesCard } from './RulesCard';
import './routing.css';

const message = (error: unknown) => (error as Error).message;

export function RoutingTab() {
  const [mode, setMode] = useState('smart');
  const [rules, setRules] = useState<RoutingRule[] | null>(null);
  const [bypassText, setBypassText] = useState('');
  const [dialog, setDialog] = useState<'add' | 'import' | null>(null);

  const reloadRules = useCallback(async () => {
    try {
      setRules((await app.GetSplitTunnelRules()) ?? []);
    } catch (error) {
      console.error('[Routing] GetSplitTunnelRules failed:', message(error));
      setRules((previous) => previous ?? []);
    }
  }, []);

  useEffect(() => {
    void reloadRules();
    app.GetBypassList().then(
      (list) => setBypassText((list ?? []).join('\n')),
      (error) => console.error('[Routing] GetBypassList failed:', message(error)),
    );
    app.GetRoutingMode().then(
      (loaded) => setMode(loaded || 'smart'),
      (error) => console.error('[Routing] GetRoutingMode failed:', message(error)),
    );
  }, [reloadRules]);

  const changeMode = (next: string) => {
    setMode(next);
    app.SetRoutingMode(next).catch((error) => console.error('[Routing] SetRoutingMode failed:', message(error)));
  };

  const addRule = async (rule: RoutingRule) => {
    try {
      await app.SetSplitTunnelRule(JSON.stringify(rule));
      setDialog(null);
      await reloadRules();
      window.alert('Правило добавлено');
    } catch (error) {
      window.alert(`Не удалось добавить правило: ${message(error)}`);
    }
  };

  const removeRule = async (id: string) => {
    if (!window.confirm('Удалить это правило?')) return;
    try {
      await app.RemoveSplitTunnelRule(id);
      await reloadRules();
      window.alert('Правило удалено');
    } catch (error) {
      window.alert(`Не удалось удалить правило: ${message(error)}`);
    }
  };

  const importExceptions = async (text: string) => {
    if (text.trim() === '') {
      window.alert('Список пуст');
      return;
    }
    const entries = exceptionEntries(text);
    try {
      for (const entry of entries) await app.SetSplitTunnelRule(JSON.stringify(exceptionRule(entry, Date.now(), Math.random())));
      await app.SetBypassList(entries);
      setDialog(null);
      await reloadRules();
      window.alert(`Импортировано ${entries.length} правил из списка исключений`);
    } catch (error) {
      window.alert(`Не удалось импортировать список: ${message(error)}`);
    }
  };

  return (
    <div className="routing-tab" data-testid="routing-tab">
      <ModeCard mode={mode} onChange={changeMode} />
      <RulesCard
        rules={rules}
        bypassText={bypassText}
        onAdd={() => setDialog('add')}
        onImport={() => setDialog('import')}
        onRemove={(id) => void removeRule(id)}
      />
      <GfwListCard onLoaded={() => void reloadRules()} />
      <BuiltInRulesCard />
      {dialog === 'add' && <AddRuleDialog onAdd={(rule) => void addRule(rule)} onClose={() => setDialog(null)} />}
      {dialog === 'import' && (
        <ImportDialog initialText={bypassText} onImport={(text) => void importExceptions(text)} onClose={() => setDialog(null)} />
      )}
    </div>
  );
}
