import type { OperationName } from '../../bridge/app';
import { useAppMutation } from '../../data/use_app_mutation';
import { useAppQuery } from '../../data/use_app_query';
import { InlineErrors } from '../InlineErrors';
import { LeakTest } from './LeakTest';
import { WEBRTC_LEAK_TEXTS, cardFailures } from './leak_texts';
import { SECURITY_POLL_MS } from './session_settings';

export const WEBRTC_MODES = [
  { value: 'route', label: 'Направлять через ускорение' },
  { value: 'block', label: 'Блокировать WebRTC' },
];

export const WEBRTC_FAILURES = {
  toggle: 'Ошибка при изменении настроек WebRTC защиты',
  mode: 'Ошибка при изменении режима WebRTC защиты',
};

export interface WebRtcCardViewProps {
  enabled: boolean;
  mode: string;
  pending: boolean;
  failures: string[];
  onToggle: (enabled: boolean) => void;
  onMode: (mode: string) => void;
}

export function WebRtcCardView({ enabled, mode, pending, failures, onToggle, onMode }: WebRtcCardViewProps) {
  return (
    <section className="card security-card" data-testid="webrtc-card" aria-busy={pending}>
      <h3>🌐 WebRTC Leak Protection</h3>
      <label className="checkbox">
        <input
          type="checkbox"
          data-testid="webrtc-protection"
          checked={enabled}
          disabled={pending}
          onChange={(e) => onToggle(e.target.checked)}
        />
        <span>Включить защиту от утечек WebRTC</span>
      </label>
      <p className="muted">Защита от утечек реального IP адреса через WebRTC соединения.</p>
      <InlineErrors texts={failures} testId="webrtc-error" />
      {enabled && (
        <label className="setting">
          <span>Режим защиты:</span>
          <select data-testid="webrtc-mode" value={mode} disabled={pending} onChange={(e) => onMode(e.target.value)}>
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
        operation="TestWebRTCLeak"
      />
    </section>
  );
}

const WEBRTC_QUERIES: OperationName[] = ['GetWebRTCProtectionStatus', 'GetWebRTCProtectionMode'];

export function WebRtcCard() {
  const poll = { pollMs: SECURITY_POLL_MS };
  const enabled = useAppQuery('GetWebRTCProtectionStatus', [], poll);
  const mode = useAppQuery('GetWebRTCProtectionMode', [], poll);
  const toggle = useAppMutation('SetWebRTCProtectionEnabled', { invalidates: WEBRTC_QUERIES });
  const changeMode = useAppMutation('SetWebRTCProtectionMode', { invalidates: WEBRTC_QUERIES });

  return (
    <WebRtcCardView
      enabled={enabled.data === true}
      mode={changeMode.variables?.[0] ?? (mode.data || 'route')}
      pending={toggle.pending || changeMode.pending}
      failures={cardFailures([WEBRTC_FAILURES.toggle, toggle.error], [WEBRTC_FAILURES.mode, changeMode.error])}
      onToggle={(on) => toggle.start(on)}
      onMode={(m) => changeMode.start(m)}
    />
  );
}
