import { useAppMutation, type AppAction } from '../data/use_app_mutation';
import { useAppQuery } from '../data/use_app_query';
import { LeakProtection } from './security/LeakProtection';
import { ExperimentalCard } from './security/ExperimentalCard';

export interface SettingsTabProps {
  connected: boolean;
  localSni: boolean | null;
  onLocalSni: (enabled: boolean) => void;
}

function verb(enabled: boolean): string {
  return enabled ? 'включить' : 'отключить';
}

// Sets a switch; a failure alerts "Не удалось включить <what>: <error>" (or "отключить").
function switchWithAlert(setter: AppAction<[boolean], null>, what: string) {
  return async (enabled: boolean) => {
    try {
      await setter.run(enabled);
    } catch (error) {
      window.alert(`Не удалось ${verb(enabled)} ${what}: ${(error as Error).message}`);
    }
  };
}

export function SettingsTab({ connected, localSni, onLocalSni }: SettingsTabProps) {
  const autoProxy = useAppQuery('GetAutoSystemProxy', []);
  // The shown system-proxy state is the application's only while connected.
  const systemProxyStatus = useAppQuery('GetSystemProxyStatus', [], { enabled: connected });
  const setAutoProxy = useAppMutation('SetAutoSystemProxy', { invalidates: ['GetAutoSystemProxy'] });
  const setSystemProxy = useAppMutation('SetSystemProxy', { invalidates: ['GetSystemProxyStatus'] });
  const autoSystemProxy = autoProxy.data === true;
  const systemProxy = connected && systemProxyStatus.data === true;
  const changeAutoProxy = switchWithAlert(setAutoProxy, 'автоматический прокси');
  const changeSystemProxy = switchWithAlert(setSystemProxy, 'системный прокси');

  let systemProxyText = 'Сначала активируйте ускорение интернета для управления системным прокси';
  if (connected) systemProxyText = systemProxy ? 'Системный прокси включен' : 'Системный прокси отключен';

  return (
    <section className="card settings-card">
      <h3>⚙️ Дополнительные настройки</h3>
      <div className="setting">
        <label className="checkbox">
          <input
            type="checkbox"
            data-testid="setting-auto-proxy"
            checked={autoSystemProxy}
            disabled={setAutoProxy.pending}
            onChange={(e) => void changeAutoProxy(e.target.checked)}
          />
          <span>🌐 Автоматически включать системный прокси</span>
        </label>
        <p className="muted">
          При активации ускорения интернета автоматически включать системный прокси. При отключении - автоматически
          отключать.
        </p>
      </div>
      <div className="setting">
        <label className="checkbox">
          <input
            type="checkbox"
            data-testid="setting-sni-rotation"
            checked={localSni === true}
            onChange={(e) => onLocalSni(e.target.checked)}
          />
          <span>🔄 Ротация SNI (отключить для игр и стабильных соединений)</span>
        </label>
        <p className="muted">
          Если отключено, ротация SNI не будет использоваться даже если она включена на сервере. Рекомендуется отключать
          при игре в онлайн-игры или использовании приложений, требующих стабильного соединения, так как ротация SNI может
          вызывать кратковременные переподключения.
        </p>
        {localSni === false && (
          <div className="warning-box" data-testid="sni-warning">
            ⚠️ Ротация SNI отключена локально. Соединение будет стабильным без переподключений.
          </div>
        )}
      </div>
      <div className="setting">
        <label className="checkbox">
          <input
            type="checkbox"
            data-testid="setting-system-proxy"
            disabled={!connected || setSystemProxy.pending}
            checked={systemProxy}
            onChange={(e) => void changeSystemProxy(e.target.checked)}
          />
          <span>🌐 Системный прокси (текущее состояние)</span>
        </label>
        <p className="muted" data-testid="system-proxy-text">
          {systemProxyText}
        </p>
      </div>
      <ExperimentalCard connected={connected} />
      <LeakProtection connected={connected} />
      <p className="hint">💡 Список исключений теперь находится на вкладке «Маршрутизация».</p>
    </section>
  );
}
