import { useCallback, useEffect, useState } from 'react';
import { app, type ProfileSettings } from '../bridge/app';
import { BUILT_IN_PROFILES, profileSummary, profilesFromAnswer, type ProfileList } from '../profiles';

export interface ProfileStripProps {
  connected: boolean;
  onSniRotationOff: () => void;
}

async function loadProfiles(): Promise<ProfileList> {
  try {
    return profilesFromAnswer(await app.GetProfiles());
  } catch (error) {
    console.error('[Profiles] GetProfiles failed, using the built-in list:', (error as Error).message);
    return BUILT_IN_PROFILES;
  }
}

// While connected the chosen preset is applied to the running services one by one.
async function applyProfileSettings(settings: ProfileSettings, onSniRotationOff: () => void): Promise<void> {
  await app.SetDNSProtectionEnabled(settings.dns_protection === true);
  await app.SetCompressionEnabled(settings.compression === true);
  if (typeof settings.compression_level === 'number') await app.SetCompressionLevel(settings.compression_level);
  await app.SetTrafficObfuscationEnabled(settings.traffic_obfuscation === true);
  if (typeof settings.traffic_obfuscation_mode === 'string') {
    await app.SetTrafficObfuscationMode(settings.traffic_obfuscation_mode);
  }
  await app.SetAdaptiveRoutingEnabled(settings.adaptive_routing === true);
  if (settings.sni_rotation === false) onSniRotationOff();
}

export function ProfileStrip({ connected, onSniRotationOff }: ProfileStripProps) {
  const [list, setList] = useState<ProfileList | null>(null);

  useEffect(() => {
    let active = true;
    void loadProfiles().then((loaded) => active && setList(loaded));
    return () => {
      active = false;
    };
  }, []);

  const choose = useCallback(
    async (type: string) => {
      try {
        await app.SelectProfile(type);
      } catch (error) {
        window.alert(`Не удалось выбрать профиль: ${(error as Error).message}`);
        return;
      }
      setList((previous) => previous && { ...previous, current: type });
      setList(await loadProfiles());
      if (!connected) return;
      try {
        await applyProfileSettings(await app.GetProfileSettings(), onSniRotationOff);
      } catch (error) {
        console.error('[Profiles] applying the profile settings failed:', (error as Error).message);
      }
    },
    [connected, onSniRotationOff],
  );

  return (
    <section className="card profile-strip">
      <h3>Профиль ускорения</h3>
      {!list ? (
        <p className="muted">Загрузка...</p>
      ) : (
        <div className="profile-row">
          {list.profiles.map((profile) => (
            <button
              key={profile.type}
              type="button"
              className={profile.type === list.current ? 'profile-card current' : 'profile-card'}
              data-testid={`profile-${profile.type}`}
              title={profile.description}
              onClick={() => void choose(profile.type)}
            >
              <span className="profile-name">{profile.name}</span>
              <span className="profile-badge">{profile.type}</span>
              <span className="profile-values">{profileSummary(profile)}</span>
            </button>
          ))}
        </div>
      )}
    </section>
  );
}
