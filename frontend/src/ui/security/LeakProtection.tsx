import { CompressionCard } from './CompressionCard';
import { DnsCard } from './DnsCard';
import { ObfuscationCard } from './ObfuscationCard';
import { StealthCard } from './StealthCard';
import { WebRtcCard } from './WebRtcCard';

// The security settings cards that change a running session (leak protection, compression, obfuscation, stealth), so they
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
      <CompressionCard />
      <ObfuscationCard />
      <StealthCard />
    </>
  );
}
