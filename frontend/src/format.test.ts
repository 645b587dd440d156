import { describe, expect, it } from 'vitest';
import { formatBytes, formatSpeed, formatUptime, parseDurationSeconds, pingColor } from './format';

describe('formatBytes', () => {
  it.each([
    [0, '0 B'],
    [1, '1 B'],
    [1023, '1023 B'],
    [1024, '1 KB'],
    [1536, '1.5 KB'],
    [1234567, '1.18 MB'],
    [1024 ** 3, '1 GB'],
    [5 * 1024 ** 4, '5120 GB'],
  ])('%d bytes -> %s', (bytes, text) => {
    expect(formatBytes(bytes)).toBe(text);
  });
});

describe('formatSpeed', () => {
  it.each([
    [0, '0.00 Kbps'],
    [0.5, '512.00 Kbps'],
    [0.999, '1022.98 Kbps'],
    [1, '1.00 Mbps'],
    [8.456, '8.46 Mbps'],
    [Number.NaN, '0.00 Kbps'],
  ])('%d Mbit/s -> %s', (mbps, text) => {
    expect(formatSpeed(mbps)).toBe(text);
  });
});

describe('uptime', () => {
  it.each([
    ['1h2m3.5s', 3723, '1 ч 2 мин'],
    ['4m0s', 240, '4 мин 0 сек'],
    ['12.000345s', 12, '12 сек'],
    ['59.999s', 59, '59 сек'],
    ['500ms', 0, '0 сек'],
    ['750µs', 0, '0 сек'],
    ['12ns', 0, '0 сек'],
    ['0s', 0, '0 сек'],
    ['26h0m1s', 93601, '26 ч 0 мин'],
  ])('%s is %d s, shown as %s', (text, seconds, shown) => {
    expect(parseDurationSeconds(text)).toBe(seconds);
    expect(formatUptime(text)).toBe(shown);
  });

  it.each(['N/A', '', '5x', '1h2', 'h', '9'.repeat(80) + 's'])('%j is not a duration and is shown unchanged', (text) => {
    expect(parseDurationSeconds(text)).toBeNull();
    expect(formatUptime(text)).toBe(text);
  });
});

describe('pingColor', () => {
  it.each([
    [0, '#2ecc71'],
    [49, '#2ecc71'],
    [50, '#4a90e2'],
    [99, '#4a90e2'],
    [100, '#f39c12'],
    [199, '#f39c12'],
    [200, '#e74c3c'],
    [5000, '#e74c3c'],
  ])('%d ms -> %s', (ms, colour) => {
    expect(pingColor(ms)).toBe(colour);
  });
});
