import { renderToStaticMarkup } from 'react-dom/server';
import { describe, expect, it } from 'vitest';

import { withData } from '../../test_support/with_data';
import { DnsCardView } from './DnsCard';

const render = (enabled: boolean, servers: string[], stats = {}, port = 53, pending = false, failures: string[] = []) =>
  renderToStaticMarkup(
    withData(
      <DnsCardView
        enabled={enabled}
        servers={servers}
        stats={stats}
        port={port}
        pending={pending}
        failures={failures}
        onToggle={() => undefined}
        onPort={() => undefined}
      />,
    ),
  );

describe('DnsCardView', () => {
  it('shows the switch, the servers and the leak-test button', () => {
    const html = render(true, ['1.1.1.1', '1.0.0.1'], { listen_addresses: ['127.0.0.1:53'] });
    expect(html).toContain('Включить защиту от утечек DNS');
    expect(html).toMatch(/data-testid="dns-protection" checked=""/);
    expect(html).toContain('DNS серверы: 1.1.1.1, 1.0.0.1');
    expect(html).toContain('DNS-сервер защиты слушает: 127.0.0.1:53');
    expect(html).toContain('🔍 Проверить утечки DNS');
  });

  it('says that the forwarder is not running, and why, instead of showing it on', () => {
    const html = render(false, [], { error: 'DNS forwarder not running: listen udp 127.0.0.1:53: Permission denied' });
    expect(html).not.toMatch(/data-testid="dns-protection" checked=""/);
    expect(html).toContain('DNS-сервер защиты не запущен: DNS forwarder not running: listen udp 127.0.0.1:53');
    expect(html).not.toContain('DNS серверы:');
  });

  it('offers the port with the saved one as its placeholder, applied only once a port is typed', () => {
    const html = render(true, [], { listen_addresses: ['127.0.0.1:5353'] }, 5353);
    expect(html).toContain('Порт DNS-сервера защиты');
    expect(html).toMatch(/data-testid="dns-port"[^>]*placeholder="5353"/);
    expect(html).toMatch(/data-testid="dns-port-save" disabled=""/);
    expect(html).toContain('resolvectl dns &lt;интерфейс&gt; 127.0.0.1:5353');
  });

  it('holds its controls while a change is on its way, and shows why one failed', () => {
    const html = render(false, [], {}, 5353, true, ['Ошибка при изменении настроек DNS защиты: VPN client is not connected']);
    expect(html).toMatch(/data-testid="dns-protection" disabled=""/);
    expect(html).toMatch(/data-testid="dns-port-save" disabled=""/);
    expect(html).toContain('aria-busy="true"');
    expect(html).toMatch(/role="alert" data-testid="dns-error">Ошибка при изменении настроек DNS защиты: VPN client is not connected</);
    expect(render(true, []).includes('data-testid="dns-error"')).toBe(false);
  });
});
