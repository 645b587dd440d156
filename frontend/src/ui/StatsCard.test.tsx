import { renderToStaticMarkup } from 'react-dom/server';
import { describe, expect, it } from 'vitest';

import type { Status } from '../bridge/app';
import { StatsCardView } from './StatsCard';

const status = (extra: Partial<Status>): Status => ({
  connected: true,
  bytes_sent: 0,
  bytes_received: 0,
  current_speed: 0,
  uptime: '1m0s',
  ...extra,
});

describe('StatsCardView', () => {
  it.each([
    ['the full tunnel', { full_tunnel: true }, true],
    ['the local proxies', {}, false],
    ['a disconnected full tunnel', { full_tunnel: true, connected: false }, false],
  ])('with %s, the full tunnel line shows: %s', (_name, extra, shown) => {
    const html = renderToStaticMarkup(<StatsCardView status={status(extra)} latencyMs={undefined} />);
    expect(html.includes('Полный туннель vOD: весь трафик через WireGuard')).toBe(shown);
  });
});
