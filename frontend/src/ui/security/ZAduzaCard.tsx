import { useEffect, useState } from 'react';

import { app } from '../../bridge/app';

export const ZADUZA_TEXTS = {
  title: '🧪 Экспериментальные функции',
  label: 'Использовать протокол Z-Aduza',
  note: 'Новый экспериментальный протокол для обхода блокировок. Использует динамические заголовки и улучшенную маскировку.',
  beforeConnecting: ' Включите перед подключением.',
  reconnect: ' Требуется переподключение.',
  failure: 'Ошибка при изменении настроек Z-Aduza',
};

export interface ZAduzaSetters {
  setZAduza: (enabled: boolean) => Promise<null>;
  setVOD: (enabled: boolean) => Promise<null>;
}

// Z-Aduza and vOD exclude each other: switching Z-Aduza on switches vOD off.
export async function switchZAduza(wanted: boolean, setters: ZAduzaSetters): Promise<void> {
  await setters.setZAduza(wanted);
  if (wanted) await setters.setVOD(false);
}

// Applies the user's choice; any failure shows the card's failure text.
export async function changeZAduza(
  wanted: boolean,
  setters: ZAduzaSetters,
  alert: (text: string) => void,
): Promise<void> {
  try {
    await switchZAduza(wanted, setters);
  } catch (error) {
    console.error('[Security] Z-Aduza setting not changed:', error);
    alert(ZADUZA_TEXTS.failure);
  }
}

export interface ZAduzaCardViewProps {
  enabled: boolean;
  connected: boolean;
  onToggle: (enabled: boolean) => void;
}

export function ZAduzaCardView({ enabled, connected, onToggle }: ZAduzaCardViewProps) {
  return (
    <section className="card security-card" data-testid="zaduza-card">
      <h3>{ZADUZA_TEXTS.title}</h3>
      <label className="checkbox">
        <input
          type="checkbox"
          data-testid="setting-zaduza"
          checked={enabled}
          onChange={(e) => onToggle(e.target.checked)}
        />
        <span>{ZADUZA_TEXTS.label}</span>
      </label>
      <p className="muted">
        {ZADUZA_TEXTS.note}
        {connected ? ZADUZA_TEXTS.reconnect : ZADUZA_TEXTS.beforeConnecting}
      </p>
    </section>
  );
}

// The switch takes effect at the next connection, so it stays usable while connected.
export function ZAduzaCard({ connected }: { connected: boolean }) {
  const [enabled, setEnabled] = useState(false);

  const load = async () => {
    try {
      setEnabled((await app.GetZAduzaEnabled()) === true);
    } catch (error) {
      console.error('[Security] Z-Aduza setting not loaded:', error);
    }
  };
  useEffect(() => {
    void load();
  }, [connected]);

  const toggle = async (wanted: boolean) => {
    const setters = { setZAduza: app.SetZAduzaEnabled, setVOD: app.SetVODEnabled };
    await changeZAduza(wanted, setters, (text) => window.alert(text));
    await load();
  };

  return <ZAduzaCardView enabled={enabled} connected={connected} onToggle={(on) => void toggle(on)} />;
}
