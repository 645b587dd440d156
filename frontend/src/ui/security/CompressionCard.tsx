import type { CompressionStats, OperationName } from '../../bridge/app';
import { useAppMutation } from '../../data/use_app_mutation';
import { useAppQuery } from '../../data/use_app_query';
import { InlineErrors } from '../InlineErrors';
import { compressionServerText, compressionStatsText } from './compression_texts';
import { cardFailures } from './leak_texts';
import { knownSettings, SECURITY_POLL_MS } from './session_settings';

export const COMPRESSION_FAILURE = 'Ошибка при изменении настроек сжатия';

export interface CompressionCardViewProps {
  enabled: boolean;
  level: number;
  method: string;
  stats: CompressionStats | null;
  pending: boolean;
  failures: string[];
  onToggle: (enabled: boolean) => void;
  onLevel: (level: number) => void;
  onMethod: (method: string) => void;
}

export function CompressionCardView({
  enabled,
  level,
  method,
  stats,
  pending,
  failures,
  onToggle,
  onLevel,
  onMethod,
}: CompressionCardViewProps) {
  const serverText = compressionServerText(stats);
  return (
    <section className="card security-card" data-testid="compression-card" aria-busy={pending}>
      <h3>📦 Сжатие трафика</h3>
      <label className="checkbox">
        <input
          type="checkbox"
          data-testid="compression-enabled"
          checked={enabled}
          disabled={pending}
          onChange={(e) => onToggle(e.target.checked)}
        />
        <span>Включить сжатие трафика</span>
      </label>
      <p className="muted">Сжатие данных для ускорения на медленных соединениях и экономии трафика.</p>
      <InlineErrors texts={failures} testId="compression-error" />
      {enabled && (
        <>
          <div className="field-row">
            <label htmlFor="compression-level">Уровень сжатия: {level}</label>
            <input
              id="compression-level"
              type="range"
              min={1}
              max={9}
              data-testid="compression-level"
              value={level}
              onChange={(e) => onLevel(Number(e.target.value))}
            />
            <span className="muted">1 - быстро, 9 - максимальное сжатие</span>
          </div>
          <div className="field-row">
            <label htmlFor="compression-method">Метод сжатия:</label>
            <select
              id="compression-method"
              data-testid="compression-method"
              value={method}
              onChange={(e) => onMethod(e.target.value)}
            >
              <option value="gzip">GZIP</option>
              <option value="zlib">ZLIB</option>
            </select>
          </div>
          <p data-testid="compression-stats">
            Статистика: {compressionStatsText(stats)}
          </p>
          {serverText && (
            <p className="warning-box" data-testid="compression-server">
              {serverText}
            </p>
          )}
        </>
      )}
    </section>
  );
}

const COMPRESSION_QUERIES: OperationName[] = ['GetCompressionStatus', 'GetCompressionSettings'];

export function CompressionCard() {
  const poll = { pollMs: SECURITY_POLL_MS };
  const enabled = useAppQuery('GetCompressionStatus', [], poll);
  const settings = useAppQuery('GetCompressionSettings', [], poll);
  const toggle = useAppMutation('SetCompressionEnabled', { invalidates: COMPRESSION_QUERIES });
  // A failed level or method only goes to the console; the card then shows the session's own.
  const changeLevel = useAppMutation('SetCompressionLevel', { invalidates: ['GetCompressionSettings'] });
  const changeMethod = useAppMutation('SetCompressionMethod', { invalidates: ['GetCompressionSettings'] });
  const stats = knownSettings(settings.data);

  return (
    <CompressionCardView
      enabled={enabled.data === true}
      level={changeLevel.variables?.[0] ?? (stats?.level || 6)}
      method={changeMethod.variables?.[0] ?? (stats?.method || 'gzip')}
      stats={stats}
      pending={toggle.pending}
      failures={cardFailures([COMPRESSION_FAILURE, toggle.error])}
      onToggle={(on) => toggle.start(on)}
      onLevel={(wanted) => changeLevel.start(wanted)}
      onMethod={(wanted) => changeMethod.start(wanted)}
    />
  );
}
