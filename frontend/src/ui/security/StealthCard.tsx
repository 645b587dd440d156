import type { OperationName } from '../../bridge/app';
import { useAppMutation } from '../../data/use_app_mutation';
import { useAppQuery } from '../../data/use_app_query';
import { InlineErrors } from '../InlineErrors';
import { cardFailures } from './leak_texts';
import { SECURITY_POLL_MS } from './session_settings';

export const MIMICRY_PROFILES = [
  { value: 'default', label: 'По умолчанию (Смешанный)' },
  { value: 'vk_video', label: 'VK Video (Потоковое видео)' },
  { value: 'rutube', label: 'Rutube (Агрессивная буферизация)' },
  { value: 'yandex_disk', label: 'Yandex Disk (Синхронизация)' },
  { value: 'zoom', label: 'Zoom/Skype (VoIP звонки)' },
];

export const STEALTH_TEXTS = {
  title: '🕵️ Режим Невидимки (Stealth Mode)',
  profileLabel: 'Маскировка (Mimicry Profile):',
  profileNote: 'Имитация поведения популярных российских сервисов для скрытия VPN туннеля.',
  profileFailure: 'Ошибка при изменении профиля маскировки',
  paranoidLabel: 'Режим паранойи (случайное имя сервера)',
  paranoidNote: 'Каждое новое соединение с сервером представляется случайно выбранным именем (SNI) из списка сервера.',
  paranoidFailure: 'Ошибка при изменении режима паранойи',
};

// A session starts with no profile at all, which frames nothing, just as "default" does.
export function shownProfile(profile: string | null | undefined): string {
  return profile ? profile : 'default';
}

export interface StealthCardViewProps {
  profile: string;
  paranoid: boolean;
  pending: boolean;
  failures: string[];
  onProfile: (profile: string) => void;
  onParanoid: (enabled: boolean) => void;
}

export function StealthCardView({ profile, paranoid, pending, failures, onProfile, onParanoid }: StealthCardViewProps) {
  return (
    <section className="card security-card" data-testid="stealth-card" aria-busy={pending}>
      <h3>{STEALTH_TEXTS.title}</h3>
      <label className="setting">
        <span>{STEALTH_TEXTS.profileLabel}</span>
        <select
          data-testid="mimicry-profile"
          value={profile}
          disabled={pending}
          onChange={(e) => onProfile(e.target.value)}
        >
          {MIMICRY_PROFILES.map((p) => (
            <option key={p.value} value={p.value}>
              {p.label}
            </option>
          ))}
        </select>
      </label>
      <p className="muted">{STEALTH_TEXTS.profileNote}</p>
      <label className="checkbox">
        <input
          type="checkbox"
          data-testid="paranoid-mode"
          checked={paranoid}
          disabled={pending}
          onChange={(e) => onParanoid(e.target.checked)}
        />
        <span>{STEALTH_TEXTS.paranoidLabel}</span>
      </label>
      <p className="muted">{STEALTH_TEXTS.paranoidNote}</p>
      <InlineErrors texts={failures} testId="stealth-error" />
    </section>
  );
}

const STEALTH_QUERIES: OperationName[] = ['GetMimicryProfile', 'GetParanoidMode'];

// Both settings belong to the running session, so the card is shown only while connected.
export function StealthCard() {
  const poll = { pollMs: SECURITY_POLL_MS };
  const profile = useAppQuery('GetMimicryProfile', [], poll);
  const paranoid = useAppQuery('GetParanoidMode', [], poll);
  const changeProfile = useAppMutation('SetMimicryProfile', { invalidates: STEALTH_QUERIES });
  const changeParanoid = useAppMutation('SetParanoidMode', { invalidates: STEALTH_QUERIES });

  return (
    <StealthCardView
      profile={changeProfile.variables?.[0] ?? shownProfile(profile.data)}
      paranoid={paranoid.data === true}
      pending={changeProfile.pending || changeParanoid.pending}
      failures={cardFailures(
        [STEALTH_TEXTS.profileFailure, changeProfile.error],
        [STEALTH_TEXTS.paranoidFailure, changeParanoid.error],
      )}
      onProfile={(p) => changeProfile.start(p)}
      onParanoid={(on) => changeParanoid.start(on)}
    />
  );
}
