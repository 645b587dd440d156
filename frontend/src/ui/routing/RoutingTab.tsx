import { useState } from 'react';
import { app, type RoutingRule } from '../../bridge/app';
import { useAppAction, useAppMutation } from '../../data/use_app_mutation';
import { useAppCache } from '../../data/use_app_cache';
import { useAppQuery } from '../../data/use_app_query';
import { exceptionEntries, exceptionRule } from '../../routing/rules';
import { AddRuleDialog } from './AddRuleDialog';
import { BuiltInRulesCard } from './BuiltInRulesCard';
import { GfwListCard } from './GfwListCard';
import { ImportDialog } from './ImportDialog';
import { ModeCard } from './ModeCard';
import { RulesCard } from './RulesCard';
import './routing.css';

const message = (error: unknown) => (error as Error).message;

async function importEntries(entries: string[]): Promise<void> {
  for (const entry of entries) await app.SetSplitTunnelRule(JSON.stringify(exceptionRule(entry, Date.now(), Math.random())));
  await app.SetBypassList(entries);
}

export function RoutingTab() {
  const cache = useAppCache();
  const mode = useAppQuery('GetRoutingMode', []);
  const rules = useAppQuery('GetSplitTunnelRules', []);
  const bypass = useAppQuery('GetBypassList', []);
  const setMode = useAppMutation('SetRoutingMode');
  const addRule = useAppMutation('SetSplitTunnelRule', { invalidates: ['GetSplitTunnelRules'] });
  const removeRule = useAppMutation('RemoveSplitTunnelRule', { invalidates: ['GetSplitTunnelRules'] });
  const importList = useAppAction(importEntries, { invalidates: ['GetSplitTunnelRules', 'GetBypassList'] });
  const [dialog, setDialog] = useState<'add' | 'import' | null>(null);
  const bypassText = (bypass.data ?? []).join('\n');

  // The choice stays shown even when the application refuses it.
  const changeMode = (next: string) => {
    cache.set('GetRoutingMode', [], next);
    setMode.start(next);
  };

  const add = async (rule: RoutingRule) => {
    try {
      await addRule.run(JSON.stringify(rule));
      setDialog(null);
      window.alert('Правило добавлено');
    } catch (error) {
      window.alert(`Не удалось добавить правило: ${message(error)}`);
    }
  };

  const remove = async (id: string) => {
    if (!window.confirm('Удалить это правило?')) return;
    try {
      await removeRule.run(id);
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
      await importList.run(entries);
      setDialog(null);
      window.alert(`Импортировано ${entries.length} правил из списка исключений`);
    } catch (error) {
      window.alert(`Не удалось импортировать список: ${message(error)}`);
    }
  };

  // A failed load shows what the rules were, or none rather than loading for ever.
  const shownRules = rules.data ?? (rules.error === null ? null : []);
  return (
    <div className="routing-tab" data-testid="routing-tab">
      <ModeCard mode={mode.data || 'smart'} onChange={changeMode} />
      <RulesCard
        rules={shownRules}
        bypassText={bypassText}
        onAdd={() => setDialog('add')}
        onImport={() => setDialog('import')}
        onRemove={(id) => void remove(id)}
      />
      <GfwListCard />
      <BuiltInRulesCard />
      {dialog === 'add' && (
        <AddRuleDialog adding={addRule.pending} onAdd={(rule) => void add(rule)} onClose={() => setDialog(null)} />
      )}
      {dialog === 'import' && (
        <ImportDialog
          initialText={bypassText}
          importing={importList.pending}
          onImport={(text) => void importExceptions(text)}
          onClose={() => setDialog(null)}
        />
      )}
    </div>
  );
}
