import { useState } from 'react';

import type { DNSProtectionStats, OperationName } from '../../bridge/app';
import { useAppMutation } from '../../data/use_app_mutation';
import { useAppQuery } from '../../data/use_app_query';
import { InlineErrors } from '../InlineErrors';
import { LeakTest } from './LeakTest';
import { DNS_LEAK_TEXTS, cardFailures, dnsForwarderText, dnsPortHint, isPort } from './leak_texts';
import { SECURITY_POLL_MS } from './session_settings';

export const DNS_FAILURES = {
  toggle: 'Ошибка при изменении настроек DNS защиты',
  port: 'Ошибка при изменении порта DNS защиты',
};

export interface DnsCardViewProps {
  enabled: boolean;
  servers: string[];
  stats: DNSProtectionStats;
  port: number;
  pending: boolean;
  failures: string[];
  onToggle: (enabled: boolean) => void;
  onPort: (port: number) => void;
}

export function DnsCardView({ enabled, servers, stats, port, pending, failures, onToggle, onPort }: DnsCardViewProps) {
  const forwarder = dnsForwarderText(enabled, stats);
  const [typed, setTyped] = useState('');
  return (
    <section className="card security-card" data-testid="dns-card" aria-busy={pending}>
      <h3>🔍 DNS Leak Protection</h3>
      <label className="checkbox">
        <input
          type="checkbox"
          data-testid="dns-protection"
          checked={enabled}
          disabled={pending}
          onChange={(e) => onToggle(e.target.checked)}
        />
        <span>Включить защиту от утечек DNS</span>
      </label>
      <p className="muted">
        Все DNS запросы будут направляться через туннель ускорения, предотвращая утечки вашего реального IP адреса.
      </p>
      <InlineErrors texts={failures} testId="dns-error" />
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
          disabled={pending || !isPort(typed)}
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
        operation="TestDNSLeak"
      />
    </section>
  );
}

const DNS_QUERIES: OperationName[] = [
  'GetDNSProtectionStatus',
  'GetDNSServers',
  'GetDNSProtectionStats',
  'GetDNSProtectionPort',
];

export function DnsCard() {
  const poll = { pollMs: SECURITY_POLL_MS };
  const enabled = useAppQuery('GetDNSProtectionStatus', [], poll);
  const servers = useAppQuery('GetDNSServers', [], poll);
  const stats = useAppQuery('GetDNSProtectionStats', [], poll);
  const port = useAppQuery('GetDNSProtectionPort', [], poll);
  const toggle = useAppMutation('SetDNSProtectionEnabled', { invalidates: DNS_QUERIES });
  const changePort = useAppMutation('SetDNSProtectionPort', { invalidates: DNS_QUERIES });

  return (
    <DnsCardView
      enabled={enabled.data === true}
      servers={servers.data ?? []}
      stats={stats.data ?? {}}
      port={port.data ?? 53}
      pending={toggle.pending || changePort.pending}
      failures={cardFailures([DNS_FAILURES.toggle, toggle.error], [DNS_FAILURES.port, changePort.error])}
      onToggle={(on) => toggle.start(on)}
      onPort={(wanted) => changePort.start(wanted)}
    />
  );
}
