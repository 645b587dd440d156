const BYTE_UNITS = ['B', 'KB', 'MB', 'GB'];

export function formatBytes(bytes: number): string {
  if (!bytes || bytes <= 0) return '0 B';
  const power = Math.max(0, Math.min(BYTE_UNITS.length - 1, Math.floor(Math.log(bytes) / Math.log(1024))));
  const value = Math.round((bytes / 1024 ** power) * 100) / 100;
  return `${value} ${BYTE_UNITS[power]}`;
}

// `mbps` is megabits per second (2^20 bits).
export function formatSpeed(mbps: number): string {
  const value = Number.isFinite(mbps) ? mbps : 0;
  return value < 1 ? `${(value * 1024).toFixed(2)} Kbps` : `${value.toFixed(2)} Mbps`;
}

const UNIT_SECONDS: Record<string, number> = { h: 3600, m: 60, s: 1, ms: 1e-3, us: 1e-6, 'µs': 1e-6, 'μs': 1e-6, ns: 1e-9 };
const DURATION_PART = /(\d+(?:\.\d+)?)(h|ms|m|s|us|µs|μs|ns)/gy;

// The application's duration text (1h2m3.5s, 4m0s, 12.000345s, 500ms) as whole seconds;
// null when the text is not a duration.
export function parseDurationSeconds(text: string): number | null {
  if (!text || text.length > 64) return null;
  if (text === '0') return 0;
  DURATION_PART.lastIndex = 0;
  let seconds = 0;
  let consumed = 0;
  for (let part = DURATION_PART.exec(text); part; part = DURATION_PART.exec(text)) {
    seconds += Number(part[1]) * UNIT_SECONDS[part[2]];
    consumed = DURATION_PART.lastIndex;
  }
  if (consumed !== text.length) return null;
  return Math.floor(seconds + 1e-9);
}

export function formatUptime(uptime: string): string {
  const total = parseDurationSeconds(uptime);
  if (total === null) return uptime;
  const hours = Math.floor(total / 3600);
  const minutes = Math.floor((total % 3600) / 60);
  const seconds = total % 60;
  if (total < 60) return `${seconds} сек`;
  if (total < 3600) return `${minutes} мин ${seconds} сек`;
  return `${hours} ч ${minutes} мин`;
}

export function pingColor(ms: number): string {
  if (ms < 50) return '#2ecc71';
  if (ms < 100) return '#4a90e2';
  if (ms < 200) return '#f39c12';
  return '#e74c3c';
}
