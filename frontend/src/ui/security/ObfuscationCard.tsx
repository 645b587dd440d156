import type { OperationName, TrafficObfuscationStats } from '../../bridge/app';
import { useAppMutation } from '../../data/use_app_mutation';
import { useAppQuery } from '../../data/use_app_query';
import { InlineErrors } from '../InlineErrors';
import { cardFailures } from './leak_texts';
import { obfuscationPaddingText, obfuscationStatsText } from './obfuscation_texts';
import { knownSettings, SECURITY_POLL_MS } from './session_settings';

export const OBFUSCATION_FAILURE = 'Ошибка при изменении настроек обфускации';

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
  pending: boolean;
  failures: string[];
  onToggle: (enabled: boolean) => void;
  onMode: (mode: string) => void;
}

export function ObfuscationCardView({ enabled, mode, stats, pending, failures, onToggle, onMode }: ObfuscationCardViewProps) {
  const paddingText = obfuscationPaddingText(stats);
  return (
    <section className="card security-card" data-testid="obfuscation-card" aria-busy={pending}>
      <h3>🎭 Обфускация трафика</h3>
      <label className="checkbox">
        <input
          type="checkbox"
          data-testid="obfuscation-enabled"
          checked={enabled}
          disabled={pending}
          onChange={(e) => onToggle(e.target.checked)}
        />
        <span>Включить обфускацию трафика</span>
      </label>
      <p className="muted">Маскировка трафика ускорения под обычный HTTPS для защиты от DPI (Deep Packet Inspection).</p>
      <InlineErrors texts={failures} testId="obfuscation-error" />
      {enabled && (
        <>
          <div className="field-row">
            <label htmlFor="obfuscation-mode">Режим обфускации:</label>
            <select
              id="obfuscation-mode"
              data-testid="obfuscation-mode"
              value={mode}
              disabled={pending}
              onChange={(e) => onMode(e.target.value)}
            >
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

const OBFUSCATION_QUERIES: OperationName[] = ['GetTrafficObfuscationStatus', 'GetTrafficObfuscationSettings'];

export function ObfuscationCard() {
  const poll = { pollMs: SECURITY_POLL_MS };
  const enabled = useAppQuery('GetTrafficObfuscationStatus', [], poll);
  const settings = useAppQuery('GetTrafficObfuscationSettings', [], poll);
  const toggle = useAppMutation('SetTrafficObfuscationEnabled', { invalidates: OBFUSCATION_QUERIES });
  const changeMode = useAppMutation('SetTrafficObfuscationMode', { invalidates: OBFUSCATION_QUERIES });
  const stats = knownSettings(settings.data);

  return (
    <ObfuscationCardView
      enabled={enabled.data === true}
      mode={changeMode.variables?.[0] ?? (stats?.mode || 'all')}
      stats={stats}
      pending={toggle.pending || changeMode.pending}
      failures={cardFailures([OBFUSCATION_FAILURE, toggle.error ?? changeMode.error])}
      onToggle={(on) => toggle.start(on)}
      onMode={(wanted) => changeMode.start(wanted)}
    />
  );
}
