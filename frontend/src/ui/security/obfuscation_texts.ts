import type { TrafficObfuscationStats } from '../../bridge/app';
import { panelBytes } from './compression_texts';

export const OBFUSCATION_NO_STATS = 'Статистика будет отображаться после включения обфускации и начала передачи данных';

const grouped = new Intl.NumberFormat('ru-RU');

export function obfuscationStatsText(stats: TrafficObfuscationStats | null | undefined): string {
  if (!stats || stats.packets_obfuscated === undefined) return OBFUSCATION_NO_STATS;
  return `Обфусцировано ${grouped.format(stats.packets_obfuscated)} пакетов (${panelBytes(stats.bytes_obfuscated)})`;
}

// Padding only travels where the server strips it (TLS 1.3 records, vision frames); on other
// connections it is left out, and the user should know the switch does less there.
export function obfuscationPaddingText(stats: TrafficObfuscationStats | null | undefined): string | null {
  const dropped = stats?.padding_bytes_dropped ?? 0;
  if (dropped <= 0) return null;
  return `⚠️ Соединение с сервером не позволяет скрыть дополнение (TLS 1.2): не отправлено ${panelBytes(dropped)} дополнения`;
}
