import { renderToStaticMarkup } from 'react-dom/server';
import { describe, expect, it } from 'vitest';

import { withData } from '../../test_support/with_data';
import { WebRtcCardView } from './WebRtcCard';

const render = (enabled: boolean, mode: string) =>
  renderToStaticMarkup(
    withData(
      <WebRtcCardView
        enabled={enabled}
        mode={mode}
        pending={false}
        failures={[]}
        onToggle={() => undefined}
        onMode={() => undefined}
      />,
    ),
  );

describe('WebRtcCardView', () => {
  it('offers the two modes only while protection is on, with the current one chosen', () => {
    const on = render(true, 'block');
    expect(on).toContain('Режим защиты:');
    expect(on).toContain('<option value="route">Направлять через ускорение</option>');
    expect(on).toContain('<option value="block" selected="">Блокировать WebRTC</option>');

    const off = render(false, 'block');
    expect(off).toContain('Включить защиту от утечек WebRTC');
    expect(off).not.toContain('Режим защиты:');
    expect(off).toContain('🌐 Проверить утечки WebRTC');
  });
});
