import { useState } from 'react';

import { app, type TrafficObfuscationStats } from '../../bridge/app';
import { usePolling } from '../../hooks/use_polling';
import { failureText } from './leak_texts';
import { obfuscationPaddingText, obfuscationStatsText } from './obfuscation_texts';

const MODES: [string, string][] = [
  ['all', 'Все методы'],
  ['padding', 'Только padding'],
  ['shaping', 'Только traffic shaping'],
  ['timing', 'Только timing obfuscation'],
];

export interface ObfuscationCardViewProps {
  enabled: boolean;
  mode: string;
  stats: TrafficObfuscationStats | null;
  onToggle: (enabled: boolean) => void;
  onMode: (mode: string) => void;
}

export function ObfuscationCardView({ enabled, mode, stats, onToggle, onMode }: ObfuscationCardViewProps) {
  const paddingText = obfuscationPaddingText(stats);
  return (
    <section className="card security-card" data-testid="obfuscation-card">
      <h3>🎭 Обфускация трафика</h3>
      <label className="checkbox">
        <input
          type="checkbox"
          data-testid="obfuscation-enabled"
          checked={enabled}
          onChange={(e) => onToggle(e.target.checked)}
        />
        <span>Включить обфускацию трафика</span>
      </label>
      <p className="muted">Маскировка трафика ускорения под обычный HTTPS для защиты от DPI (Deep Packet Inspection).</p>
      {enabled && (
        <>
          <div className="field-row">
            <label htmlFor="obfuscation-mode">Режим обфускации:</label>
            <select id="obfuscation-mode" data-testid="obfuscation-mode" value={mode} onChange={(e) => onMode(e.target.value)}>
              {MODES.map(([value, label]) => (
                <option key={value} value={value}>
                  {label}
                </option>
              ))}
            </select>
          </div>
          <p data-testid="obfuscation-stats">Статистика: {obfuscationStatsText(stats)}</p>
          {paddingText && (
            <p className="warning-box" data-testid="obfuscation-padding">
              {paddingText}
            </p>
          )}
        </>
      )}
    </section>
  );
}

export function ObfuscationCard() {
  const [enabled, setEnabled] = useState(false);
  const [mode, setMode] = useState('all');
  const [stats, setStats] = useState<TrafficObfuscationStats | null>(null);

  const load = async () => {
    try {
      const [on, settings] = await Promise.all([app.GetTrafficObfuscationStatus(), app.GetTrafficObfuscationSettings()]);
      setEnabled(on === true);
      const known = settings && Object.keys(settings).length > 0 ? settings : null;
      setStats(known);
      if (known?.mode) setMode(known.mode);
    } catch (error) {
      console.error('[Security] obfuscation state not loaded:', error);
    }
  };
  usePolling(load, 2000);

  const failed = (error: unknown) => window.alert(failureText('Ошибка при изменении настроек обфускации', error));

  const toggle = async (wanted: boolean) => {
    try {
      await app.SetTrafficObfuscationEnabled(wanted);
    } catch (error) {
      failed(error);
    }
    await load();
  };

  const changeMode = async (wanted: string) => {
    setMode(wanted);
    try {
      await app.SetTrafficObfuscationMode(wanted);
    } catch (error) {
      failed(error);
    }
    await load();
  };

  return (
    <ObfuscationCardView
      enabled={enabled}
      mode={mode}
      stats={stats}
      onToggle={(on) => void toggle(on)}
      onMode={(wanted) => void changeMode(wanted)}
    />
  );
}
