import { describe, expect, it } from 'vitest';
import { latencyFor, latencyTable, serverLatency } from './latency';

const measured = [
  { address: '10.0.0.5:443', url: 'https://edge.example.test', latency: 42, is_available: true },
  { address: 'node.example.test:444', url: '', latency: 7, is_available: true },
  { address: '10.0.0.6:443', latency: 80, is_available: false },
  { address: '10.0.0.7:443', latency: -1, is_available: true },
  { address: '10.0.0.8:443', latency: 0, is_available: true },
];

describe('latencyTable', () => {
  it.each([
    [
      'scheduled',
      false,
      {
        '10.0.0.5': 42,
        '10.0.0.5:443': 42,
        '10.0.0.5:8080': 42,
        'edge.example.test': 42,
        'node.example.test:444': 7,
        '10.0.0.8': 0,
        '10.0.0.8:443': 0,
        '10.0.0.8:8080': 0,
      },
    ],
    [
      'forced',
      true,
      {
        '10.0.0.5': 42,
        '10.0.0.5:443': 42,
        '10.0.0.5:8080': 42,
        'edge.example.test': 42,
        'edge.example.test:8080': 42,
        'node.example.test:444': 7,
        '10.0.0.8': 0,
        '10.0.0.8:443': 0,
        '10.0.0.8:8080': 0,
      },
    ],
  ])('%s measurement: keys of reachable servers only', (_name, forced, expected) => {
    expect(latencyTable(measured, forced)).toEqual(expected);
  });
});

describe('latency lookups', () => {
  const table = latencyTable(measured, true);

  it.each([
    ['10.0.0.5:443', 42],
    ['10.0.0.5:9999', 42],
    ['node.example.test:444', 7],
    ['10.0.0.6:443', undefined],
    [undefined, undefined],
  ])('connected address %s -> %s', (address, latency) => {
    expect(latencyFor(table, address)).toBe(latency);
  });

  it.each([
    ['10.0.0.5:443', 42],
    ['https://10.0.0.5:9999', 42],
    ['node.example.test:444', 7],
    ['node.example.test:1', undefined],
    ['', undefined],
  ])('server card %s -> %s', (address, latency) => {
    expect(serverLatency(table, address)).toBe(latency);
  });
});
