import type { CompressionStats } from '../../bridge/app';

const PANEL_UNITS = ['B', 'KB', 'MB', 'GB', 'TB'];

// Byte counts as the security panel shows them: whole bytes, then the largest unit up to TB with
// no decimals from 100, one from 10 and two below.
export function panelBytes(bytes: number | undefined): string {
  if (!bytes || !Number.isFinite(bytes) || bytes <= 0) return '0 B';
  let power = 0;
  while (power < PANEL_UNITS.length - 1 && bytes >= 1024 ** (power + 1)) power += 1;
  const value = bytes / 1024 ** power;
  const decimals = power === 0 || value >= 100 ? 0 : value >= 10 ? 1 : 2;
  return `${value.toFixed(decimals)} ${PANEL_UNITS[power]}`;
}

export const COMPRESSION_NO_STATS = 'Статистика будет отображаться после включения сжатия и начала передачи данных';

export function compressionStatsText(stats: CompressionStats | null | undefined): string {
  if (!stats || stats.bytes_uncompressed === undefined) return COMPRESSION_NO_STATS;
  let text = `Сжато ${panelBytes(stats.bytes_compressed)} из ${panelBytes(stats.bytes_uncompressed)}`;
  const ratio = stats.compression_ratio ?? 0;
  if (ratio > 0) {
    text += ` (коэффициент: ${(ratio * 100).toFixed(1)}%${ratio >= 1 ? ' - сжатие неэффективно' : ''})`;
  }
  const saved = stats.space_saved ?? 0;
  const percent = stats.space_saved_percent ?? 0;
  if (saved > 0) text += ` • Экономия: ${panelBytes(saved)} (${percent.toFixed(1)}%)`;
  if (saved < 0) text += ` • Перерасход: ${panelBytes(-saved)} (${Math.abs(percent).toFixed(1)}%)`;
  return text;
}

// Compressed data reaches only a server that can restore it; with any other, the bytes go
// unchanged, and the user should know that the switch does nothing there.
export function compressionServerText(stats: CompressionStats | null | undefined): string | null {
  if (stats?.server_support !== 'not_supported') return null;
  return `⚠️ Сервер не поддерживает сжатие: данные передаются без сжатия (${panelBytes(stats.bytes_sent_uncompressed)})`;
}
