import { renderToStaticMarkup } from 'react-dom/server';
import { describe, expect, it } from 'vitest';

import type { TrafficObfuscationStats } from '../../bridge/app';
import { ObfuscationCardView } from './ObfuscationCard';
import { obfuscationPaddingText, obfuscationStatsText } from './obfuscation_texts';

const render = (enabled: boolean, stats: TrafficObfuscationStats | null, mode = 'all') =>
  renderToStaticMarkup(
    <ObfuscationCardView
      enabled={enabled}
      mode={mode}
      stats={stats}
      pending={false}
      failures={[]}
      onToggle={() => undefined}
      onMode={() => undefined}
    />,
  );

describe('ObfuscationCardView', () => {
  it('shows only the switch while off', () => {
    const html = render(false, null);
    expect(html).toContain('🎭 Обфускация трафика');
    expect(html).toContain('Включить обфускацию трафика');
    expect(html).toContain('Маскировка трафика ускорения под обычный HTTPS для защиты от DPI (Deep Packet Inspection).');
    expect(html).not.toContain('Режим обфускации:');
  });

  it('offers the four modes and the statistics while on', () => {
    const html = render(true, null, 'timing');
    expect(html).toMatch(/data-testid="obfuscation-enabled" checked=""/);
    expect(html).toContain('Режим обфускации:');
    for (const label of ['Все методы', 'Только padding', 'Только traffic shaping']) expect(html).toContain(label);
    expect(html).toMatch(/<option value="timing" selected="">Только timing obfuscation<\/option>/);
    expect(html).toContain('Статистика будет отображаться после включения обфускации и начала передачи данных');
  });

  it('warns only when padding could not be carried', () => {
    const stats: TrafficObfuscationStats = { packets_obfuscated: 3, bytes_obfuscated: 10, padding_bytes_dropped: 2048 };
    expect(render(true, stats)).toContain('не отправлено 2.00 KB дополнения');
    expect(obfuscationPaddingText({ ...stats, padding_bytes_dropped: 0 })).toBeNull();
    expect(obfuscationPaddingText(null)).toBeNull();
  });
});

describe('obfuscationStatsText', () => {
  it.each([
    [null, 'Статистика будет отображаться после включения обфускации и начала передачи данных'],
    [{}, 'Статистика будет отображаться после включения обфускации и начала передачи данных'],
    [{ packets_obfuscated: 0, bytes_obfuscated: 0 }, 'Обфусцировано 0 пакетов (0 B)'],
    [{ packets_obfuscated: 1234567, bytes_obfuscated: 1536 }, 'Обфусцировано 1\u00a0234\u00a0567 пакетов (1.50 KB)'],
  ])('%j', (stats, text) => {
    expect(obfuscationStatsText(stats)).toBe(text);
  });
});
