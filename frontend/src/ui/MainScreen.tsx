import { useCallback, useEffect, useState } from 'react';
import { FontAwesomeIcon } from '@fortawesome/react-fontawesome';
import { faRightFromBracket } from '@fortawesome/free-solid-svg-icons';
import { app } from '../bridge/app';
import { useAppQuery } from '../data/use_app_query';
import { latencyFor } from '../servers/latency';
import { KEYS } from '../storage';
import { sleep } from '../timing';
import { useConnect } from '../hooks/use_connect';
import { useServers } from '../hooks/use_servers';
import { useStatus } from '../hooks/use_status';
import { ConnectButton } from './ConnectButton';
import { IdentityNotice } from './IdentityNotice';
import { LogsCard } from './LogsCard';
import { ServerList } from './ServerList';
import { RoutingTab } from './routing/RoutingTab';
import { SettingsTab } from './SettingsTab';
import { StatsCard } from './StatsCard';

export interface MainScreenProps {
  username: string;
  onSignOut: () => void;
  // The application's session ended without the user asking (a token the back end refused).
  onSessionLost: () => void;
}

// How often the page asks whether the application's session is still open.
export const SESSION_POLL_MS = 5000;

type Tab = 'connection' | 'routing' | 'settings';

const TABS: { id: Tab; icon: string; label: string }[] = [
  { id: 'connection', icon: '🔌', label: 'Ускорение' },
  { id: 'routing', icon: '🔀', label: 'Маршрутизация' },
  { id: 'settings', icon: '⚙️', label: 'Настройки' },
];

function readLocalSni(): boolean | null {
  const stored = localStorage.getItem(KEYS.sniRotationEnabled);
  return stored === null ? null : stored === 'true';
}

async function quietly<T>(what: string, call: () => Promise<T>): Promise<T | undefined> {
  try {
    return await call();
  } catch (error) {
    console.error(`[Main] ${what} failed:`, (error as Error).message);
    return undefined;
  }
}

export function MainScreen({ username, onSignOut, onSessionLost }: MainScreenProps) {
  const session = useAppQuery('GetSession', [], { pollMs: SESSION_POLL_MS });
  const { status, reloadStatus } = useStatus();
  const servers = useServers(onSessionLost);
  const [tab, setTab] = useState<Tab>('connection');
  const [version, setVersion] = useState('');
  const [localSni, setLocalSni] = useState<boolean | null>(readLocalSni);
  const connection = useConnect({ connected: status.connected, localSni, reloadStatus });
  const { reloadServers } = servers;

  useEffect(() => {
    let active = true;
    void quietly('GetVersion', app.GetVersion).then((v) => active && v && setVersion(v));
    void (async () => {
      await sleep(100);
      if (active) await reloadServers();
    })();
    return () => {
      active = false;
    };
  }, [reloadServers]);

  // The application signed out by itself (its refresh token was refused): back to the sign-in.
  const signedIn = session.data?.signed_in;
  useEffect(() => {
    if (signedIn === false) onSessionLost();
  }, [signedIn, onSessionLost]);

  const changeLocalSni = useCallback((enabled: boolean) => {
    localStorage.setItem(KEYS.sniRotationEnabled, String(enabled));
    setLocalSni(enabled);
  }, []);

  const selected = servers.servers.find((server) => server.id === connection.selectedId);
  const configAddress = connection.currentConfig ? (connection.currentConfig.address ?? '') : undefined;

  return (
    <div className="main-screen">
      <header className="app-header">
        <h1 data-testid="app-title">
          ⚡ Fernway{version && <span className="app-version"> v.{version}</span>}
        </h1>
        <div className={status.connected ? 'status on' : 'status off'} data-testid="status-text">
          <span className="status-dot" />
          {status.connected ? '🟢 Ускорение активно' : '🔴 Ускорение отключено'}
        </div>
      </header>
      <div className="app-body">
        <aside className="sidebar">
          <div className="sidebar-brand">Fernway</div>
          <div className="sidebar-user">
            <span data-testid="user-name">{username}</span>
            <button type="button" className="secondary-button" data-testid="logout" onClick={onSignOut}>
              <FontAwesomeIcon icon={faRightFromBracket} /> Выйти
            </button>
          </div>
          <nav className="tabs">
            {TABS.map((entry) => (
              <button
                key={entry.id}
                type="button"
                className={tab === entry.id ? 'tab active' : 'tab'}
                data-testid={`tab-${entry.id}`}
                onClick={() => setTab(entry.id)}
              >
                <span className="tab-icon">{entry.icon}</span>
                <span>{entry.label}</span>
              </button>
            ))}
          </nav>
        </aside>
        <main className="content">
          {tab === 'connection' ? (
            <>
              <ServerList
                servers={servers.servers}
                loading={servers.loading}
                latencies={servers.latencies}
                measuring={servers.measuring}
                fetchError={servers.fetchError}
                fetchedAt={servers.fetchedAt}
                selectedId={connection.selectedId}
                onSelect={connection.selectServer}
                onReload={() => void servers.reloadServers()}
                onMeasure={() => void servers.measureLatencies(true)}
              />
              <ConnectButton
                connected={status.connected}
                connecting={connection.connecting}
                disabled={selected?.status === 'offline'}
                onPress={() => void connection.pressConnect()}
                onCancel={() => void connection.cancelConnect()}
              />
              {connection.identityChange && (
                <IdentityNotice
                  change={connection.identityChange}
                  onAccept={() => void connection.acceptIdentity()}
                  onDismiss={connection.dismissIdentity}
                />
              )}
              <StatsCard latencyMs={latencyFor(servers.latencies, configAddress)} />
              <LogsCard connected={status.connected} connecting={connection.connecting} />
            </>
          ) : tab === 'routing' ? (
            <RoutingTab />
          ) : (
            <SettingsTab
              connected={status.connected}
              localSni={localSni}
              onLocalSni={changeLocalSni}
            />
          )}
        </main>
      </div>
    </div>
  );
}
