import type { Profile, ProfilesAnswer } from './bridge/app';

export const PROFILE_ORDER = ['normal', 'gaming', 'streaming', 'maximum'] as const;

export interface ProfileList {
  profiles: Profile[];
  current: string;
}

// The page's own copy of the built-in performance profiles, used when the application cannot
// list them.
export const BUILT_IN_PROFILES: ProfileList = {
  current: 'normal',
  profiles: [
    {
      type: 'normal',
      name: 'Обычный',
      description: 'Базовые настройки для повседневного использования: сбалансированная производительность и защита',
      memory_mb: 50,
      cpu_percent: 50,
      dpi_target: 98.0,
    },
    {
      type: 'gaming',
      name: 'Игровой',
      description: 'Оптимизировано для игр: минимальная задержка, максимальная скорость, отключены функции, влияющие на пинг',
      memory_mb: 30,
      cpu_percent: 40,
      dpi_target: 90.0,
    },
    {
      type: 'streaming',
      name: 'Кинорежим',
      description: 'Оптимизировано для стриминга: отключены функции, мешающие просмотру YouTube и других сервисов',
      memory_mb: 50,
      cpu_percent: 50,
      dpi_target: 95.0,
    },
    {
      type: 'maximum',
      name: 'Максимальный',
      description: 'Максимальная защита и скрытность: все функции безопасности включены',
      memory_mb: 500,
      cpu_percent: 80,
      dpi_target: 99.8,
    },
  ],
};

// An empty or unreadable answer means the built-in copy.
export function profilesFromAnswer(answer: ProfilesAnswer | null | undefined): ProfileList {
  if (!answer || typeof answer !== 'object') return BUILT_IN_PROFILES;
  const profiles = PROFILE_ORDER.map((type) => answer[type]).filter(
    (entry): entry is Profile => typeof entry === 'object' && entry !== null,
  );
  if (profiles.length === 0) return BUILT_IN_PROFILES;
  const current = typeof answer.current === 'string' && answer.current ? answer.current : 'normal';
  return { profiles, current };
}

export function profileSummary(profile: Profile): string {
  return `${profile.memory_mb}MB · ${profile.cpu_percent}% · ${profile.dpi_target}%`;
}
