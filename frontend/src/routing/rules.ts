// What the routing tab shows of a rule and builds for the application.
import type { RoutingRule } from '../bridge/app';

export const RULE_TYPES: { value: string; label: string; placeholder: string }[] = [
  { value: 'domain', label: 'Домен (domain)', placeholder: 'example.com или .example.com' },
  { value: 'keyword', label: 'Ключевое слово (keyword)', placeholder: 'ads' },
  { value: 'ip', label: 'IP адрес / CIDR (ip)', placeholder: '192.168.1.0/24' },
  { value: 'geoip', label: 'Гео IP (geoip)', placeholder: '203.0.113.0/24' },
  { value: 'geosite', label: 'Гео сайт (geosite)', placeholder: 'category-ads' },
  { value: 'app', label: 'Приложение (app)', placeholder: '/usr/bin/firefox' },
];

export const RULE_ACTIONS: { value: string; label: string }[] = [
  { value: 'direct', label: '🔓 Напрямую (bypass ускорения)' },
  { value: 'proxy', label: '⚡ Через ускорение (proxy)' },
  { value: 'block', label: '🛑 Заблокировать (block)' },
];

const TYPE_LABELS: Record<string, string> = {
  domain: '🌐 Домен',
  keyword: '🔑 Ключевое слово',
  ip: '📍 IP',
  geoip: '🌍 Гео IP',
  geosite: '🌐 Гео сайт',
  app: '📱 Приложение',
};

const ACTION_LABELS: Record<string, string> = {
  direct: '🔓 Напрямую',
  proxy: '⚡ Через ускорение',
  block: '🛑 Заблокировано',
};

export const typeLabel = (type: string): string => TYPE_LABELS[type] ?? type;
export const actionLabel = (action: string): string => ACTION_LABELS[action] ?? action;

// A rule of the add dialog: an empty description becomes "type: value".
export function newRule(type: string, match: string, action: string, description: string, nowMs: number): RoutingRule {
  return {
    id: `rule-${nowMs}`,
    type,
    match,
    action,
    description: description || `${type}: ${match}`,
    priority: 50,
  };
}

// The entries of an exception list: one per line or separated by commas.
export function exceptionEntries(text: string): string[] {
  return text
    .split(/[\n,]/)
    .map((entry) => entry.trim())
    .filter((entry) => entry !== '');
}

export function exceptionRule(entry: string, nowMs: number, random: number): RoutingRule {
  return {
    id: `bypass-${nowMs}-${random}`,
    type: 'domain',
    match: entry,
    action: 'direct',
    description: `Импортировано из списка исключений: ${entry}`,
    priority: 50,
  };
}

// How many entries the import button offers: the non-empty lines of the bypass list's text.
export const exceptionCount = (text: string): number => text.split('\n').filter((line) => line.trim() !== '').length;

// A downloaded GFWList is published in base64; a text with comments or a header is already plain.
export function gfwListText(downloaded: string): string {
  if (downloaded === '' || downloaded.includes('!') || downloaded.includes('[')) return downloaded;
  try {
    const bytes = Uint8Array.from(atob(downloaded.replace(/\s+/g, '')), (c) => c.charCodeAt(0));
    return new TextDecoder('utf-8', { fatal: true }).decode(bytes);
  } catch {
    return downloaded;
  }
}

// GetRoutingRules answers with JSON text that may be null.
export function parseRulesText(text: string): RoutingRule[] {
  const parsed: unknown = JSON.parse(text);
  return Array.isArray(parsed) ? (parsed as RoutingRule[]) : [];
}
