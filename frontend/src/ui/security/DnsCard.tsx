import { useState } from 'react';

import { app, type DNSProtectionStats } from '../../bridge/app';
import { usePolling } from '../../hooks/use_polling';
import { LeakTest } from './LeakTest';
import { DNS_LEAK_TEXTS, dnsForwarderText, dnsPortHint, failureText, isPort } from './leak_texts';

export interface DnsCardViewProps {
  enabled: boolean;
  servers: string[];
  stats: DNSProtectionStats;
  port: number;
  onToggle: (enabled: boolean) => void;
  onPort: (port: number) => void;
}

export function DnsCardView({ enabled, servers, stats, port, onToggle, onPort }: DnsCardViewProps) {
  const forwarder = dnsForwarderText(enabled, stats);
  const [typed, setTyped] = useState('');
  return (
    <section className="card security-card" data-testid="dns-card">
      <h3>🔍 DNS Leak Protection</h3>
      <label className="checkbox">
        <input
          type="checkbox"
          data-testid="dns-protection"
          checked={enabled}
          onChange={(e) => onToggle(e.target.checked)}
        />
        <span>Включить защиту от утечек DNS</span>
      </label>
      <p className="muted">
        Все DNS запросы будут направляться через туннель ускорения, предотвращая утечки вашего реального IP адреса.
      </p>
      {forwarder && (
        <p className={enabled ? 'muted' : 'warning-box'} data-testid="dns-forwarder">
          {forwarder}
        </p>
      )}
      <div className="field-row">
        <label htmlFor="dns-port">Порт DNS-сервера защиты</label>
        <input
          id="dns-port"
          type="number"
          min={1}
          max={65535}
          data-testid="dns-port"
          placeholder={String(port)}
          value={typed}
          onChange={(e) => setTyped(e.target.value)}
        />
        <button
          type="button"
          data-testid="dns-port-save"
          disabled={!isPort(typed)}
          onClick={() => {
            onPort(Number(typed));
            setTyped('');
          }}
        >
          Применить
        </button>
      </div>
      <p className="muted" data-testid="dns-port-hint">
        {dnsPortHint(port)}
      </p>
      {servers.length > 0 && (
        <p data-testid="dns-servers">
          DNS серверы: {servers.join(', ')}
        </p>
      )}
      <LeakTest
        testId="dns-leak-test"
        label="🔍 Проверить утечки DNS"
        texts={DNS_LEAK_TEXTS}
        failure="Ошибка при проверке утечек DNS"
        run={app.TestDNSLeak}
      />
    </section>
  );
}

export function DnsCard() {
  const [enabled, setEnabled] = useState(false);
  const [servers, setServers] = useState<string[]>([]);
  const [stats, setStats] = useState<DNSProtectionStats>({});
  const [port, setPort] = useState(53);

  const load = async () => {
    try {
      const [on, list, counters, saved] = await Promise.all([
        app.GetDNSProtectionStatus(),
        app.GetDNSServers(),
        app.GetDNSProtectionStats(),
        app.GetDNSProtectionPort(),
      ]);
      setEnabled(on === true);
      setServers(list ?? []);
      setStats(counters ?? {});
      setPort(saved ?? 53);
    } catch (error) {
      console.error('[Security] DNS protection state not loaded:', error);
    }
  };
  usePolling(load, 2000);

  const toggle = async (wanted: boolean) => {
    try {
      await app.SetDNSProtectionEnabled(wanted);
    } catch (error) {
      window.alert(failureText('Ошибка при изменении настроек DNS защиты', error));
    }
    await load();
  };

  const changePort = async (wanted: number) => {
    try {
      await app.SetDNSProtectionPort(wanted);
    } catch (error) {
      window.alert(failureText('Ошибка при изменении порта DNS защиты', error));
    }
    await load();
  };

  return (
    <DnsCardView
      enabled={enabled}
      servers={servers}
      stats={stats}
      port={port}
      onToggle={(on) => void toggle(on)}
      onPort={(wanted) => void changePort(wanted)}
    />
  );
}
