import { useEffect, useState } from 'react';

import { app } from '../bridge/app';

// Features this version does not have yet. A flag saved by an earlier version blocks every
// connection, so the switch shows it and turns it off; turning it on shows why it cannot be.
interface Feature {
  testId: string;
  label: string;
  get: () => Promise<boolean>;
  set: (enabled: boolean) => Promise<null>;
}

const FEATURES: Feature[] = [
  { testId: 'setting-vod', label: '🛡️ vOD', get: app.GetVODEnabled, set: app.SetVODEnabled },
];

function FeatureSwitch({ feature }: { feature: Feature }) {
  const [enabled, setEnabled] = useState(false);

  useEffect(() => {
    let active = true;
    feature.get().then(
      (value) => active && setEnabled(value === true),
      () => undefined,
    );
    return () => {
      active = false;
    };
  }, [feature]);

  const change = async (wanted: boolean) => {
    try {
      await feature.set(wanted);
      setEnabled(wanted);
    } catch (error) {
      window.alert(`${feature.label}: ${(error as Error).message}`);
    }
  };

  return (
    <label className="checkbox">
      <input
        type="checkbox"
        data-testid={feature.testId}
        checked={enabled}
        onChange={(e) => void change(e.target.checked)}
      />
      <span>{feature.label}</span>
    </label>
  );
}

export function UnbuiltFeatures() {
  return (
    <div className="setting">
      {FEATURES.map((feature) => (
        <FeatureSwitch key={feature.testId} feature={feature} />
      ))}
      <p className="muted">Эти функции пока недоступны в этой версии; пока они включены, подключение невозможно.</p>
    </div>
  );
}
