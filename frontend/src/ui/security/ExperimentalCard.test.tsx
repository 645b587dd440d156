import { renderToStaticMarkup } from 'react-dom/server';
import { describe, expect, it } from 'vitest';

import { ExperimentalCardView, switchExclusive, VOD_TEXTS, ZADUZA_TEXTS } from './ExperimentalCard';

describe('ExperimentalCardView', () => {
  it.each([
    [false, 'Включите перед подключением.', 'Требуется переподключение.'],
    [true, 'Требуется переподключение.', 'Включите перед подключением.'],
  ])('connected %s: both notes end with %s', (connected, ending, other) => {
    const html = renderToStaticMarkup(
      <ExperimentalCardView
        zaduza={false}
        vod={connected}
        connected={connected}
        pending={false}
        failures={[]}
        onZAduza={() => undefined}
        onVOD={() => undefined}
      />,
    );
    expect(html).toContain('🧪 Экспериментальные функции');
    expect(html).toContain('Использовать протокол Z-Aduza');
    expect(html).toContain('Использовать протокол vOD (WireGuard + Obfuscation)');
    expect(html).toContain(`${ZADUZA_TEXTS.note} ${ending}`);
    expect(html).toContain(`${VOD_TEXTS.note} ${ending}`);
    expect(html).not.toContain(other);
    expect(html.includes('data-testid="setting-vod" checked=""')).toBe(connected);
    expect(html).not.toContain('data-testid="setting-zaduza" checked=""');
  });
});

describe('switchExclusive', () => {
  it.each([
    [true, ['own true', 'other false']],
    [false, ['own false']],
  ])('switching to %s calls %j', async (wanted, expected) => {
    const calls: string[] = [];
    await switchExclusive(wanted, {
      setOwn: async (on) => (calls.push(`own ${on}`), null),
      setOther: async (on) => (calls.push(`other ${on}`), null),
    });
    expect(calls).toEqual(expected);
  });

  it('leaves the other protocol alone when this one cannot be switched on', async () => {
    const calls: string[] = [];
    const failing = switchExclusive(true, {
      setOwn: async () => Promise.reject(new Error('failed to save settings: read-only')),
      setOther: async (on) => (calls.push(`other ${on}`), null),
    });
    await expect(failing).rejects.toThrow('failed to save settings');
    expect(calls).toEqual([]);
  });
});
