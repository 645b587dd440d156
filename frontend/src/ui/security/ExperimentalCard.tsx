import { useEffect, useState } from 'react';

import { app } from '../../bridge/app';

export const EXPERIMENTAL_TEXTS = {
  title: '🧪 Экспериментальные функции',
  beforeConnecting: ' Включите перед подключением.',
  reconnect: ' Требуется переподключение.',
};

export interface ProtocolTexts {
  testId: string;
  label: string;
  note: string;
  failure: string;
}

export const ZADUZA_TEXTS: ProtocolTexts = {
  testId: 'setting-zaduza',
  label: 'Использовать протокол Z-Aduza',
  note: 'Новый экспериментальный протокол для обхода блокировок. Использует динамические заголовки и улучшенную маскировку.',
  failure: 'Ошибка при изменении настроек Z-Aduza',
};

export const VOD_TEXTS: ProtocolTexts = {
  testId: 'setting-vod',
  label: 'Использовать протокол vOD (WireGuard + Obfuscation)',
  note: 'Защищенный протокол на базе WireGuard с полной обфускацией трафика.',
  failure: 'Ошибка при изменении настроек vOD',
};

// The two protocols exclude each other: switching one on switches the other off.
export interface ExclusiveSetters {
  setOwn: (enabled: boolean) => Promise<null>;
  setOther: (enabled: boolean) => Promise<null>;
}

export async function switchExclusive(wanted: boolean, setters: ExclusiveSetters): Promise<void> {
  await setters.setOwn(wanted);
  if (wanted) await setters.setOther(false);
}

// Applies the user's choice; any failure shows the switch's failure text.
export async function changeExclusive(
  wanted: boolean,
  setters: ExclusiveSetters,
  failure: string,
  alert: (text: string) => void,
): Promise<void> {
  try {
    await switchExclusive(wanted, setters);
  } catch (error) {
    console.error('[Security] protocol setting not changed:', error);
    alert(failure);
  }
}

function ProtocolSwitch({
  texts,
  enabled,
  connected,
  onToggle,
}: {
  texts: ProtocolTexts;
  enabled: boolean;
  connected: boolean;
  onToggle: (enabled: boolean) => void;
}) {
  return (
    <>
      <label className="checkbox">
        <input type="checkbox" data-testid={texts.testId} checked={enabled} onChange={(e) => onToggle(e.target.checked)} />
        <span>{texts.label}</span>
      </label>
      <p className="muted">
        {texts.note}
        {connected ? EXPERIMENTAL_TEXTS.reconnect : EXPERIMENTAL_TEXTS.beforeConnecting}
      </p>
    </>
  );
}

export interface ExperimentalCardViewProps {
  zaduza: boolean;
  vod: boolean;
  connected: boolean;
  onZAduza: (enabled: boolean) => void;
  onVOD: (enabled: boolean) => void;
}

export function ExperimentalCardView({ zaduza, vod, connected, onZAduza, onVOD }: ExperimentalCardViewProps) {
  return (
    <section className="card security-card" data-testid="experimental-card">
      <h3>{EXPERIMENTAL_TEXTS.title}</h3>
      <ProtocolSwitch texts={ZADUZA_TEXTS} enabled={zaduza} connected={connected} onToggle={onZAduza} />
      <ProtocolSwitch texts={VOD_TEXTS} enabled={vod} connected={connected} onToggle={onVOD} />
    </section>
  );
}

// Both switches take effect at the next connection, so they stay usable while connected.
export function ExperimentalCard({ connected }: { connected: boolean }) {
  const [zaduza, setZAduza] = useState(false);
  const [vod, setVOD] = useState(false);

  const load = async () => {
    try {
      const [zaduzaOn, vodOn] = await Promise.all([app.GetZAduzaEnabled(), app.GetVODEnabled()]);
      setZAduza(zaduzaOn === true);
      setVOD(vodOn === true);
    } catch (error) {
      console.error('[Security] protocol settings not loaded:', error);
    }
  };
  useEffect(() => {
    void load();
  }, [connected]);

  const alert = (text: string) => window.alert(text);
  const toggleZAduza = async (wanted: boolean) => {
    await changeExclusive(wanted, { setOwn: app.SetZAduzaEnabled, setOther: app.SetVODEnabled }, ZADUZA_TEXTS.failure, alert);
    await load();
  };
  const toggleVOD = async (wanted: boolean) => {
    await changeExclusive(wanted, { setOwn: app.SetVODEnabled, setOther: app.SetZAduzaEnabled }, VOD_TEXTS.failure, alert);
    await load();
  };

  return (
    <ExperimentalCardView
      zaduza={zaduza}
      vod={vod}
      connected={connected}
      onZAduza={(on) => void toggleZAduza(on)}
      onVOD={(on) => void toggleVOD(on)}
    />
  );
}
