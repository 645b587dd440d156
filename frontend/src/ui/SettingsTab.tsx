import { app } from '../bridge/app';
import { LeakProtection } from './security/LeakProtection';
import { ExperimentalCard } from './security/ExperimentalCard';

export interface SettingsTabProps {
  connected: boolean;
  autoSystemProxy: boolean;
  onAutoSystemProxy: (enabled: boolean) => void;
  systemProxy: boolean;
  onSystemProxy: (enabled: boolean) => void;
  localSni: boolean | null;
  onLocalSni: (enabled: boolean) => void;
}

function verb(enabled: boolean): string {
  return enabled ? 'включить' : 'отключить';
}

export function SettingsTab(props: SettingsTabProps) {
  const { connected, autoSystemProxy, onAutoSystemProxy, systemProxy, onSystemProxy, localSni, onLocalSni } = props;

  const changeAutoProxy = async (enabled: boolean) => {
    try {
      await app.SetAutoSystemProxy(enabled);
      onAutoSystemProxy(enabled);
    } catch (error) {
      window.alert(`Не удалось ${verb(enabled)} автоматический прокси: ${(error as Error).message}`);
    }
  };

  const changeSystemProxy = async (enabled: boolean) => {
    try {
      await app.SetSystemProxy(enabled);
      onSystemProxy(enabled);
    } catch (error) {
      window.alert(`Не удалось ${verb(enabled)} системный прокси: ${(error as Error).message}`);
    }
  };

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
            disabled={!connected}
            checked={connected && systemProxy}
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
