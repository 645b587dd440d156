import { renderToStaticMarkup } from 'react-dom/server';
import { describe, expect, it } from 'vitest';

import { shownProfile, StealthCardView } from './StealthCard';

const render = (profile: string, paranoid: boolean) =>
  renderToStaticMarkup(
    <StealthCardView
      profile={profile}
      paranoid={paranoid}
      pending={false}
      failures={[]}
      onProfile={() => undefined}
      onParanoid={() => undefined}
    />,
  );

describe('StealthCardView', () => {
  it('offers the five profiles with the current one chosen', () => {
    const html = render('zoom', false);
    expect(html).toContain('🕵️ Режим Невидимки (Stealth Mode)');
    expect(html).toContain('Маскировка (Mimicry Profile):');
    const options = [...html.matchAll(/<option value="([^"]*)"/g)].map((m) => m[1]);
    expect(options).toEqual(['default', 'vk_video', 'rutube', 'yandex_disk', 'zoom']);
    expect(html).toContain('<option value="default">По умолчанию (Смешанный)</option>');
    expect(html).toContain('<option value="vk_video">VK Video (Потоковое видео)</option>');
    expect(html).toContain('<option value="rutube">Rutube (Агрессивная буферизация)</option>');
    expect(html).toContain('<option value="yandex_disk">Yandex Disk (Синхронизация)</option>');
    expect(html).toContain('<option value="zoom" selected="">Zoom/Skype (VoIP звонки)</option>');
    expect(html).toContain('Имитация поведения популярных российских сервисов для скрытия VPN туннеля.');
  });

  it('shows the paranoid-mode switch as the session has it', () => {
    expect(render('default', true)).toMatch(/data-testid="paranoid-mode" checked=""/);
    expect(render('default', false)).not.toMatch(/data-testid="paranoid-mode" checked=""/);
    expect(render('default', false)).toContain('<option value="default" selected="">');
  });
});

describe('shownProfile', () => {
  it.each([
    ['', 'default'],
    [null, 'default'],
    ['default', 'default'],
    ['rutube', 'rutube'],
  ])('%j shows as %s', (profile, shown) => {
    expect(shownProfile(profile)).toBe(shown);
  });
});
