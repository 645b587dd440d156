import type { CSSProperties, ReactNode } from 'react';
import type { Status } from '../bridge/app';
import { formatBytes, formatSpeed, formatUptime, pingColor } from '../format';
import { useStatus } from '../hooks/use_status';

export interface StatsCardViewProps {
  status: Status;
  latencyMs: number | undefined;
}

function Stat({ label, testId, style, children }: { label: string; testId: string; style?: CSSProperties; children: ReactNode }) {
  return (
    <div className="stat">
      <span className="stat-label">{label}</span>
      <span className="stat-value" data-testid={testId} style={style}>
        {children}
      </span>
    </div>
  );
}

export function StatsCardView({ status, latencyMs }: StatsCardViewProps) {
  const ping = status.connected && latencyMs !== undefined ? latencyMs : undefined;
  return (
    <section className="card stats-card">
      <h3>📊 Статистика</h3>
      <div className="stats-grid">
        <Stat label="Отправлено" testId="stats-sent">
          {formatBytes(status.bytes_sent)}
        </Stat>
        <Stat label="Получено" testId="stats-received">
          {formatBytes(status.bytes_received)}
        </Stat>
        <Stat label="Скорость" testId="stats-speed">
          {formatSpeed(status.current_speed)}
        </Stat>
        <Stat label="Пинг" testId="stats-ping" style={ping === undefined ? undefined : { color: pingColor(ping) }}>
          {ping === undefined ? '—' : `${ping} мс`}
        </Stat>
        {status.connected && status.full_tunnel && (
          <Stat label="Режим" testId="stats-full-tunnel">
            🛡️ Полный туннель vOD: весь трафик через WireGuard
          </Stat>
        )}
        {status.connected && (
          <Stat label="Время подключения" testId="stats-uptime">
            {formatUptime(status.uptime ?? 'N/A')}
          </Stat>
        )}
      </div>
    </section>
  );
}

export function StatsCard({ latencyMs }: { latencyMs: number | undefined }) {
  return <StatsCardView status={useStatus().status} latencyMs={latencyMs} />;
}
