import { useState } from 'react';

import { app } from '../../bridge/app';
import { usePolling } from '../../hooks/use_polling';
import { LeakTest } from './LeakTest';
import { WEBRTC_LEAK_TEXTS, failureText } from './leak_texts';

export const WEBRTC_MODES = [
  { value: 'route', label: 'Направлять через ускорение' },
  { value: 'block', label: 'Блокировать WebRTC' },
];

export interface WebRtcCardViewProps {
  enabled: boolean;
  mode: string;
  onToggle: (enabled: boolean) => void;
  onMode: (mode: string) => void;
}

export function WebRtcCardView({ enabled, mode, onToggle, onMode }: WebRtcCardViewProps) {
  return (
    <section className="card security-card" data-testid="webrtc-card">
      <h3>🌐 WebRTC Leak Protection</h3>
      <label className="checkbox">
        <input
          type="checkbox"
          data-testid="webrtc-protection"
          checked={enabled}
          onChange={(e) => onToggle(e.target.checked)}
        />
        <span>Включить защиту от утечек WebRTC</span>
      </label>
      <p className="muted">Защита от утечек реального IP адреса через WebRTC соединения.</p>
      {enabled && (
        <label className="setting">
          <span>Режим защиты:</span>
          <select data-testid="webrtc-mode" value={mode} onChange={(e) => onMode(e.target.value)}>
            {WEBRTC_MODES.map((m) => (
              <option key={m.value} value={m.value}>
                {m.label}
              </option>
            ))}
          </select>
        </label>
      )}
      <LeakTest
        testId="webrtc-leak-test"
        label="🌐 Проверить утечки WebRTC"
        texts={WEBRTC_LEAK_TEXTS}
        failure="Ошибка при проверке утечек WebRTC"
        run={app.TestWebRTCLeak}
      />
    </section>
  );
}

export function WebRtcCard() {
  const [enabled, setEnabled] = useState(false);
  const [mode, setMode] = useState('route');

  const load = async () => {
    try {
      const [on, current] = await Promise.all([app.GetWebRTCProtectionStatus(), app.GetWebRTCProtectionMode()]);
      setEnabled(on === true);
      setMode(current || 'route');
    } catch (error) {
      console.error('[Security] WebRTC protection state not loaded:', error);
    }
  };
  usePolling(load, 2000);

  const change = async (action: () => Promise<null>, failure: string) => {
    try {
      await action();
    } catch (error) {
      window.alert(failureText(failure, error));
    }
    await load();
  };

  return (
    <WebRtcCardView
      enabled={enabled}
      mode={mode}
      onToggle={(on) =>
        void change(() => app.SetWebRTCProtectionEnabled(on), 'Ошибка при изменении настроек WebRTC защиты')
      }
      onMode={(m) => void change(() => app.SetWebRTCProtectionMode(m), 'Ошибка при изменении режима WebRTC защиты')}
    />
  );
}
