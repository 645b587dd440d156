import { app, type OperationName } from '../../bridge/app';
import { useAppAction } from '../../data/use_app_mutation';
import { useAppQuery } from '../../data/use_app_query';
import { InlineErrors } from '../InlineErrors';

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

function ProtocolSwitch({
  texts,
  enabled,
  connected,
  pending,
  onToggle,
}: {
  texts: ProtocolTexts;
  enabled: boolean;
  connected: boolean;
  pending: boolean;
  onToggle: (enabled: boolean) => void;
}) {
  return (
    <>
      <label className="checkbox">
        <input
          type="checkbox"
          data-testid={texts.testId}
          checked={enabled}
          disabled={pending}
          onChange={(e) => onToggle(e.target.checked)}
        />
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
  pending: boolean;
  failures: string[];
  onZAduza: (enabled: boolean) => void;
  onVOD: (enabled: boolean) => void;
}

export function ExperimentalCardView(props: ExperimentalCardViewProps) {
  const { zaduza, vod, connected, pending, failures, onZAduza, onVOD } = props;
  return (
    <section className="card security-card" data-testid="experimental-card" aria-busy={pending}>
      <h3>{EXPERIMENTAL_TEXTS.title}</h3>
      <ProtocolSwitch texts={ZADUZA_TEXTS} enabled={zaduza} connected={connected} pending={pending} onToggle={onZAduza} />
      <ProtocolSwitch texts={VOD_TEXTS} enabled={vod} connected={connected} pending={pending} onToggle={onVOD} />
      <InlineErrors texts={failures} testId="experimental-error" />
    </section>
  );
}

const PROTOCOL_QUERIES: OperationName[] = ['GetZAduzaEnabled', 'GetVODEnabled'];

// Both switches take effect at the next connection, so they stay usable while connected.
export function ExperimentalCard({ connected }: { connected: boolean }) {
  const asked = { reloadOn: [connected] };
  const zaduza = useAppQuery('GetZAduzaEnabled', [], asked);
  const vod = useAppQuery('GetVODEnabled', [], asked);
  const options = { invalidates: PROTOCOL_QUERIES };
  const switchZAduza = useAppAction(
    (wanted: boolean) => switchExclusive(wanted, { setOwn: app.SetZAduzaEnabled, setOther: app.SetVODEnabled }),
    options,
  );
  const switchVOD = useAppAction(
    (wanted: boolean) => switchExclusive(wanted, { setOwn: app.SetVODEnabled, setOther: app.SetZAduzaEnabled }),
    options,
  );
  // The reason goes to the console with the call; the card says which switch failed.
  const failures = [
    ...(switchZAduza.error === null ? [] : [ZADUZA_TEXTS.failure]),
    ...(switchVOD.error === null ? [] : [VOD_TEXTS.failure]),
  ];

  return (
    <ExperimentalCardView
      zaduza={zaduza.data === true}
      vod={vod.data === true}
      connected={connected}
      pending={switchZAduza.pending || switchVOD.pending}
      failures={failures}
      onZAduza={(on) => switchZAduza.start(on)}
      onVOD={(on) => switchVOD.start(on)}
    />
  );
}
