import { useState } from 'react';
import type { ConnectionLogEntry } from '../bridge/app';
import { formatBytes } from '../format';
import { useConnectionLogs } from '../hooks/use_connection_logs';

export interface LogsCardViewProps {
  logs: ConnectionLogEntry[];
  connected: boolean;
}

function LogLine({ entry }: { entry: ConnectionLogEntry }) {
  const moved = entry.bytes_up > 0 || entry.bytes_down > 0;
  return (
    <div className={`log-entry log-${entry.type}`} data-testid="log-entry" data-type={entry.type}>
      <span className="log-time">[{entry.timestamp}] </span>
      <strong>{entry.message}</strong>
      {entry.dest_addr && <span className="log-dest"> → {entry.dest_addr}</span>}
      {moved && (
        <span className="log-bytes">
          {' '}
          (↑ {formatBytes(entry.bytes_up)} / ↓ {formatBytes(entry.bytes_down)})
        </span>
      )}
    </div>
  );
}

export function LogsCardView({ logs, connected }: LogsCardViewProps) {
  const [shown, setShown] = useState(false);
  return (
    <section className="card logs-card">
      <div className="card-header">
        <h3>📋 Логи подключения</h3>
        <button type="button" className="secondary-button" data-testid="logs-toggle" onClick={() => setShown(!shown)}>
          {shown ? 'Скрыть' : 'Показать'} логи
        </button>
      </div>
      {shown && (
        <div className="log-box" data-testid="log-box">
          {logs.length === 0 ? (
            <p className="muted">
              {connected
                ? 'Логов пока нет. Логи появятся при использовании ускорения интернета через оптимизированное соединение.'
                : 'Активируйте ускорение интернета, чтобы видеть логи подключений.'}
            </p>
          ) : (
            [...logs].reverse().map((entry, index) => <LogLine key={`${logs.length - index}`} entry={entry} />)
          )}
        </div>
      )}
    </section>
  );
}

export function LogsCard({ connected, connecting }: { connected: boolean; connecting: boolean }) {
  return <LogsCardView logs={useConnectionLogs(connected, connecting)} connected={connected} />;
}
