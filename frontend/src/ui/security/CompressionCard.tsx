import { useState } from 'react';

import { app, type CompressionStats } from '../../bridge/app';
import { usePolling } from '../../hooks/use_polling';
import { compressionServerText, compressionStatsText } from './compression_texts';
import { failureText } from './leak_texts';

export interface CompressionCardViewProps {
  enabled: boolean;
  level: number;
  method: string;
  stats: CompressionStats | null;
  onToggle: (enabled: boolean) => void;
  onLevel: (level: number) => void;
  onMethod: (method: string) => void;
}

export function CompressionCardView({ enabled, level, method, stats, onToggle, onLevel, onMethod }: CompressionCardViewProps) {
  const serverText = compressionServerText(stats);
  return (
    <section className="card security-card" data-testid="compression-card">
      <h3>📦 Сжатие трафика</h3>
      <label className="checkbox">
        <input
          type="checkbox"
          data-testid="compression-enabled"
          checked={enabled}
          onChange={(e) => onToggle(e.target.checked)}
        />
        <span>Включить сжатие трафика</span>
      </label>
      <p className="muted">Сжатие данных для ускорения на медленных соединениях и экономии трафика.</p>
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

export function CompressionCard() {
  const [enabled, setEnabled] = useState(false);
  const [level, setLevel] = useState(6);
  const [method, setMethod] = useState('gzip');
  const [stats, setStats] = useState<CompressionStats | null>(null);

  const load = async () => {
    try {
      const [on, settings] = await Promise.all([app.GetCompressionStatus(), app.GetCompressionSettings()]);
      setEnabled(on === true);
      const known = settings && Object.keys(settings).length > 0 ? settings : null;
      setStats(known);
      if (known?.level) setLevel(known.level);
      if (known?.method) setMethod(known.method);
    } catch (error) {
      console.error('[Security] compression state not loaded:', error);
    }
  };
  usePolling(load, 2000);

  const toggle = async (wanted: boolean) => {
    try {
      await app.SetCompressionEnabled(wanted);
    } catch (error) {
      window.alert(failureText('Ошибка при изменении настроек сжатия', error));
    }
    await load();
  };

  const changeLevel = async (wanted: number) => {
    setLevel(wanted);
    try {
      await app.SetCompressionLevel(wanted);
    } catch (error) {
      console.error('[Security] compression level not set:', error);
    }
  };

  const changeMethod = async (wanted: string) => {
    setMethod(wanted);
    try {
      await app.SetCompressionMethod(wanted);
    } catch (error) {
      console.error('[Security] compression method not set:', error);
    }
  };

  return (
    <CompressionCardView
      enabled={enabled}
      level={level}
      method={method}
      stats={stats}
      onToggle={(on) => void toggle(on)}
      onLevel={(wanted) => void changeLevel(wanted)}
      onMethod={(wanted) => void changeMethod(wanted)}
    />
  );
}
