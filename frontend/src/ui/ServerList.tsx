import { FontAwesomeIcon } from '@fortawesome/react-fontawesome';
import { faLocationDot } from '@fortawesome/free-solid-svg-icons';
import { pingColor } from '../format';
import { serverLatency, type LatencyTable } from '../servers/latency';
import type { ServerEntry } from '../servers/types';

export interface ServerListProps {
  servers: ServerEntry[];
  loading: boolean;
  latencies: LatencyTable;
  measuring: boolean;
  // Why the list could not be refreshed, and when it last was: the saved list is shown meanwhile.
  fetchError: string;
  fetchedAt: string | null;
  selectedId: string | null;
  onSelect: (id: string) => void;
  onReload: () => void;
  onMeasure: () => void;
}

const STATUS_LABELS: Record<string, string> = {
  online: '● Онлайн',
  offline: '● Офлайн',
  maintenance: '● Обслуживание',
};

const TRUST_LABELS: Record<string, string> = {
  'authenticated by key': 'ключ сервера подтверждён',
  pinned: 'ключ закреплён в настройках',
  'trusted on first use': 'ключ запомнен при первом подключении',
};

function ServerCard({ server, latency, selected, onSelect }: {
  server: ServerEntry;
  latency: number | undefined;
  selected: boolean;
  onSelect: () => void;
}) {
  const status = server.status ?? '';
  return (
    <button
      type="button"
      className={selected ? 'server-card selected' : 'server-card'}
      data-testid="server-item"
      data-server-id={server.id}
      onClick={onSelect}
    >
      <div className="server-card-top">
        <span className="server-name">{server.name || server.address}</span>
        <span className={`server-status status-${status || 'unknown'}`}>{STATUS_LABELS[status] ?? '● Неизвестно'}</span>
      </div>
      {server.location && (
        <div className="server-line">
          Локация: <FontAwesomeIcon icon={faLocationDot} /> {server.location}
        </div>
      )}
      {server.trust && (
        <div className="server-line" data-testid="server-trust">
          Подлинность: {TRUST_LABELS[server.trust]} ({server.trust})
        </div>
      )}
      <div className="server-line">
        Пинг:{' '}
        {latency === undefined ? '—' : <span style={{ color: pingColor(latency) }}>{latency} мс</span>}
      </div>
      {selected && <div className="server-selected">✓ Выбран</div>}
    </button>
  );
}

export function ServerList(props: ServerListProps) {
  const { servers, loading, latencies, measuring, fetchError, fetchedAt, selectedId, onSelect, onReload, onMeasure } = props;
  if (loading && servers.length === 0) {
    return <section className="card server-list muted" data-testid="servers-loading">Загрузка серверов...</section>;
  }
  if (servers.length === 0) {
    return (
      <section className="card server-list empty" data-testid="servers-empty">
        <p className="empty-title">Серверы ускорения не найдены</p>
        <p className="muted">Проверьте подключение к серверу или обновите список.</p>
        <button type="button" className="secondary-button" data-testid="servers-reload" onClick={onReload}>
          🔄 Обновить список серверов
        </button>
      </section>
    );
  }
  return (
    <section className="card server-list">
      <div className="card-header">
        <h3>Доступные серверы ускорения</h3>
        <button type="button" className="secondary-button" data-testid="ping-refresh" disabled={measuring} onClick={onMeasure}>
          {measuring ? '🔄 Проверка...' : '🔄 Обновить пинги'}
        </button>
      </div>
      {fetchError && (
        <p className="muted" data-testid="servers-stale">
          Не удалось обновить список серверов ({fetchError}). Показан сохранённый список
          {fetchedAt ? ` от ${new Date(fetchedAt).toLocaleString('ru-RU')}` : ''}.
        </p>
      )}
      <div className="server-grid">
        {servers.map((server) => (
          <ServerCard
            key={server.id}
            server={server}
            latency={serverLatency(latencies, server.address)}
            selected={server.id === selectedId}
            onSelect={() => onSelect(server.id)}
          />
        ))}
      </div>
    </section>
  );
}
