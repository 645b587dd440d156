import { useState } from 'react';

import { app } from '../../bridge/app';
import { usePolling } from '../../hooks/use_polling';
import { failureText } from './leak_texts';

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

// Runs the user's change; a failure shows the given text with the reason.
export async function applyStealth(
  action: () => Promise<null>,
  failure: string,
  alert: (text: string) => void,
): Promise<void> {
  try {
    await action();
  } catch (error) {
    alert(failureText(failure, error));
  }
}

export interface StealthCardViewProps {
  profile: string;
  paranoid: boolean;
  onProfile: (profile: string) => void;
  onParanoid: (enabled: boolean) => void;
}

export function StealthCardView({ profile, paranoid, onProfile, onParanoid }: StealthCardViewProps) {
  return (
    <section className="card security-card" data-testid="stealth-card">
      <h3>{STEALTH_TEXTS.title}</h3>
      <label className="setting">
        <span>{STEALTH_TEXTS.profileLabel}</span>
        <select data-testid="mimicry-profile" value={profile} onChange={(e) => onProfile(e.target.value)}>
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
          onChange={(e) => onParanoid(e.target.checked)}
        />
        <span>{STEALTH_TEXTS.paranoidLabel}</span>
      </label>
      <p className="muted">{STEALTH_TEXTS.paranoidNote}</p>
    </section>
  );
}

// Both settings belong to the running session, so the card is shown only while connected.
export function StealthCard() {
  const [profile, setProfile] = useState('default');
  const [paranoid, setParanoid] = useState(false);

  const load = async () => {
    try {
      const [current, on] = await Promise.all([app.GetMimicryProfile(), app.GetParanoidMode()]);
      setProfile(shownProfile(current));
      setParanoid(on === true);
    } catch (error) {
      console.error('[Security] stealth settings not loaded:', error);
    }
  };
  usePolling(load, 2000);

  const change = async (action: () => Promise<null>, failure: string) => {
    await applyStealth(action, failure, (text) => window.alert(text));
    await load();
  };

  return (
    <StealthCardView
      profile={profile}
      paranoid={paranoid}
      onProfile={(p) => void change(() => app.SetMimicryProfile(p), STEALTH_TEXTS.profileFailure)}
      onParanoid={(on) => void change(() => app.SetParanoidMode(on), STEALTH_TEXTS.paranoidFailure)}
    />
  );
}
