import type { DNSProtectionStats, LeakTestResult } from '../../bridge/app';

export interface LeakTexts {
  leak: string;
  none: string;
}

export const DNS_LEAK_TEXTS: LeakTexts = {
  leak: '⚠️ Обнаружена утечка DNS!',
  none: '✅ Утечек DNS не обнаружено',
};

export const WEBRTC_LEAK_TEXTS: LeakTexts = {
  leak: '⚠️ Обнаружена утечка WebRTC!',
  none: '✅ Утечек WebRTC не обнаружено',
};

export interface LeakView {
  leak: boolean;
  title: string;
  detail?: string;
}

export function leakView(result: LeakTestResult<unknown>, texts: LeakTexts): LeakView {
  if (!result.has_leak) return { leak: false, title: texts.none };
  const ips = result.leaked_ips && result.leaked_ips.length > 0 ? result.leaked_ips.join(', ') : 'N/A';
  return { leak: true, title: texts.leak, detail: `Утеченные IP: ${ips}` };
}

// What the forwarder really does: where it listens, or why it does not run.
export function dnsForwarderText(enabled: boolean, stats: DNSProtectionStats): string | null {
  const addresses = stats.listen_addresses ?? [];
  if (enabled && addresses.length > 0) return `DNS-сервер защиты слушает: ${addresses.join(', ')}`;
  if (!enabled && stats.error) return `DNS-сервер защиты не запущен: ${stats.error}`;
  return null;
}

export function isPort(text: string): boolean {
  return /^[0-9]{1,5}$/.test(text) && Number(text) >= 1 && Number(text) <= 65535;
}

// Port 53 needs administrator rights; any other port has to be given to the system's resolver.
export function dnsPortHint(port: number): string {
  if (port === 53) return 'Порт 53 требует прав администратора. Без них выберите другой порт и укажите его системе.';
  return `Укажите системе DNS-сервер 127.0.0.1:${port}, например: resolvectl dns <интерфейс> 127.0.0.1:${port}`;
}

export function failureText(prefix: string, error: unknown): string {
  return `${prefix}: ${error instanceof Error ? error.message : String(error)}`;
}

// What a card shows of its calls' failures: each failed call's last failure under its own text.
export function cardFailures(...calls: [prefix: string, error: string | null][]): string[] {
  return calls.flatMap(([prefix, error]) => (error === null ? [] : [failureText(prefix, error)]));
}
