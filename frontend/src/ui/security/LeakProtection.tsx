import { DnsCard } from './DnsCard';
import { WebRtcCard } from './WebRtcCard';

// The leak protection cards of the security settings: they change a running session, so they
// appear only while connected.
export function LeakProtection({ connected }: { connected: boolean }) {
  if (!connected) {
    return (
      <section className="card security-card" data-testid="security-locked">
        🔒 Для управления остальными настройками безопасности сначала активируйте ускорение интернета
      </section>
    );
  }
  return (
    <>
      <DnsCard />
      <WebRtcCard />
    </>
  );
}
