import { renderToStaticMarkup } from 'react-dom/server';
import { describe, expect, it } from 'vitest';

import type { CompressionStats } from '../../bridge/app';
import { CompressionCardView } from './CompressionCard';
import { compressionStatsText, panelBytes } from './compression_texts';

const render = (enabled: boolean, stats: CompressionStats | null, level = 6, method = 'gzip') =>
  renderToStaticMarkup(
    <CompressionCardView
      enabled={enabled}
      level={level}
      method={method}
      stats={stats}
      pending={false}
      failures={[]}
      onToggle={() => undefined}
      onLevel={() => undefined}
      onMethod={() => undefined}
    />,
  );

describe('CompressionCardView', () => {
  it('shows only the switch while off', () => {
    const html = render(false, null);
    expect(html).toContain('📦 Сжатие трафика');
    expect(html).toContain('Включить сжатие трафика');
    expect(html).toContain('Сжатие данных для ускорения на медленных соединениях и экономии трафика.');
    expect(html).not.toMatch(/data-testid="compression-enabled" checked=""/);
    expect(html).not.toContain('Уровень сжатия');
  });

  it('offers level, method and statistics while on', () => {
    const html = render(true, null, 3, 'zlib');
    expect(html).toMatch(/data-testid="compression-enabled" checked=""/);
    expect(html).toContain('Уровень сжатия: 3');
    expect(html).toMatch(/type="range" min="1" max="9"/);
    expect(html).toContain('1 - быстро, 9 - максимальное сжатие');
    expect(html).toContain('Метод сжатия:');
    expect(html).toMatch(/<option value="zlib" selected="">ZLIB<\/option>/);
    expect(html).toContain('Статистика будет отображаться после включения сжатия и начала передачи данных');
  });

  it('says when the server cannot take compressed data', () => {
    const stats: CompressionStats = {
      bytes_compressed: 0,
      bytes_uncompressed: 0,
      compression_ratio: 0,
      space_saved: 0,
      space_saved_percent: 100,
      server_support: 'not_supported',
      bytes_sent_uncompressed: 2048,
    };
    expect(render(true, stats)).toContain('⚠️ Сервер не поддерживает сжатие: данные передаются без сжатия (2.00 KB)');
    expect(render(true, { ...stats, server_support: 'supported' })).not.toContain('не поддерживает');
  });
});

describe('compressionStatsText', () => {
  it.each([
    [null, 'Статистика будет отображаться после включения сжатия и начала передачи данных'],
    [
      { bytes_compressed: 0, bytes_uncompressed: 0, compression_ratio: 0, space_saved: 0, space_saved_percent: 100 },
      'Сжато 0 B из 0 B',
    ],
    [
      { bytes_compressed: 256, bytes_uncompressed: 1024, compression_ratio: 0.25, space_saved: 768, space_saved_percent: 75 },
      'Сжато 256 B из 1.00 KB (коэффициент: 25.0%) • Экономия: 768 B (75.0%)',
    ],
    [
      { bytes_compressed: 1100, bytes_uncompressed: 1000, compression_ratio: 1.1, space_saved: -100, space_saved_percent: -10 },
      'Сжато 1.07 KB из 1000 B (коэффициент: 110.0% - сжатие неэффективно) • Перерасход: 100 B (10.0%)',
    ],
  ])('%j', (stats, text) => {
    expect(compressionStatsText(stats)).toBe(text);
  });
});

describe('panelBytes', () => {
  it.each([
    [0, '0 B'],
    [Number.NaN, '0 B'],
    [999, '999 B'],
    [1536, '1.50 KB'],
    [15 * 1024, '15.0 KB'],
    [150 * 1024 * 1024, '150 MB'],
    [3 * 1024 ** 4, '3.00 TB'],
  ])('%d', (bytes, text) => {
    expect(panelBytes(bytes)).toBe(text);
  });
});
