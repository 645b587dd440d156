import type { Status } from '../bridge/app';
import { formatBytes, formatSpeed, formatUptime, pingColor } from '../format';

export interface StatsCardProps {
  status: Status;
  latencyMs: number | undefined;
}

export function StatsCard({ status, latencyMs }: StatsCardProps) {
  const ping = status.connected && latencyMs !== undefined ? latencyMs : undefined;
  return (
    <section className="card stats-card">
      <h3>📊 Статистика</h3>
      <div className="stats-grid">
        <div className="stat">
          <span className="stat-label">Отправлено</span>
          <span className="stat-value" data-testid="stats-sent">
            {formatBytes(status.bytes_sent)}
          </span>
        </div>
        <div className="stat">
          <span className="stat-label">Получено</span>
          <span className="stat-value" data-testid="stats-received">
            {formatBytes(status.bytes_received)}
          </span>
        </div>
        <div className="stat">
          <span className="stat-label">Скорость</span>
          <span className="stat-value" data-testid="stats-speed">
            {formatSpeed(status.current_speed)}
          </span>
        </div>
        <div className="stat">
          <span className="stat-label">Пинг</span>
          <span className="stat-value" data-testid="stats-ping" style={ping === undefined ? undefined : { color: pingColor(ping) }}>
            {ping === undefined ? '—' : `${ping} мс`}
          </span>
        </div>
        {status.connected && (
          <div className="stat">
            <span className="stat-label">Время подключения</span>
            <span className="stat-value" data-testid="stats-uptime">
              {formatUptime(status.uptime ?? 'N/A')}
            </span>
          </div>
        )}
      </div>
    </section>
  );
}
