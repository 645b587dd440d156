import { renderToStaticMarkup } from 'react-dom/server';
import { describe, expect, it, vi } from 'vitest';

import { changeZAduza, switchZAduza, ZADUZA_TEXTS, ZAduzaCardView } from './ZAduzaCard';

describe('ZAduzaCardView', () => {
  it.each([
    [false, 'Включите перед подключением.', 'Требуется переподключение.'],
    [true, 'Требуется переподключение.', 'Включите перед подключением.'],
  ])('connected %s: the note ends with %s', (connected, ending, other) => {
    const html = renderToStaticMarkup(
      <ZAduzaCardView enabled={connected} connected={connected} onToggle={() => undefined} />,
    );
    expect(html).toContain('🧪 Экспериментальные функции');
    expect(html).toContain('Использовать протокол Z-Aduza');
    expect(html).toContain(`${ZADUZA_TEXTS.note} ${ending}`);
    expect(html).not.toContain(other);
    expect(html.includes('checked=""')).toBe(connected);
  });
});

describe('switchZAduza', () => {
  it.each([
    [true, ['SetZAduzaEnabled true', 'SetVODEnabled false']],
    [false, ['SetZAduzaEnabled false']],
  ])('switching to %s calls %j', async (wanted, expected) => {
    const calls: string[] = [];
    await switchZAduza(wanted, {
      setZAduza: async (on) => (calls.push(`SetZAduzaEnabled ${on}`), null),
      setVOD: async (on) => (calls.push(`SetVODEnabled ${on}`), null),
    });
    expect(calls).toEqual(expected);
  });

  it('leaves vOD alone when Z-Aduza cannot be switched on', async () => {
    const calls: string[] = [];
    const failing = switchZAduza(true, {
      setZAduza: async () => Promise.reject(new Error('failed to save settings: read-only')),
      setVOD: async (on) => (calls.push(`SetVODEnabled ${on}`), null),
    });
    await expect(failing).rejects.toThrow('failed to save settings');
    expect(calls).toEqual([]);
  });
});

describe('changeZAduza', () => {
  const refused = () => Promise.reject(new Error('failed to save settings: read-only'));
  const accepted = async () => null;
  it.each([
    ['nothing fails', accepted, accepted, []],
    ['Z-Aduza cannot be saved', refused, accepted, [ZADUZA_TEXTS.failure]],
    ['vOD cannot be switched off', accepted, refused, [ZADUZA_TEXTS.failure]],
  ])('%s: alerts %j', async (_name, setZAduza, setVOD, expected) => {
    vi.spyOn(console, 'error').mockImplementation(() => undefined);
    const alerts: string[] = [];
    await changeZAduza(true, { setZAduza, setVOD }, (text) => alerts.push(text));
    expect(alerts).toEqual(expected);
  });
});
