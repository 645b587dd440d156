// @vitest-environment jsdom
import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

import { invoke } from '../../bridge/invoke';
import { withData } from '../../test_support/with_data';
import { DnsCard } from './DnsCard';
import { ExperimentalCard, VOD_TEXTS } from './ExperimentalCard';

vi.mock('../../bridge/invoke', () => ({ invoke: vi.fn() }));
const invoked = vi.mocked(invoke);

// The application as the cards see it: getters answer from `state`, setters change it, and an
// operation named in `refusing` fails with that text once `answering` lets it.
function application(
  state: Record<string, unknown>,
  refusing: Record<string, string> = {},
  answering: Promise<void> = Promise.resolve(),
) {
  const calls: string[] = [];
  invoked.mockImplementation(async (operation: string, ...args: unknown[]) => {
    calls.push(`${operation}(${args.map((a) => JSON.stringify(a)).join(', ')})`);
    if (operation in refusing) {
      await answering;
      throw new Error(refusing[operation]);
    }
    if (operation.startsWith('Set')) {
      state[operation.replace(/^Set/, 'Get').replace(/Enabled$/, 'Status')] = args[0];
      state[operation.replace(/^Set/, 'Get')] = args[0];
      return null;
    }
    return state[operation] ?? null;
  });
  return calls;
}

async function advance(ms: number) {
  await act(async () => {
    await vi.advanceTimersByTimeAsync(ms);
    await vi.advanceTimersByTimeAsync(1);
  });
}

const checkbox = (testId: string) => screen.getByTestId<HTMLInputElement>(testId);

beforeEach(() => {
  vi.useFakeTimers();
  invoked.mockReset();
});

afterEach(() => {
  cleanup();
  vi.useRealTimers();
});

describe('ExperimentalCard', () => {
  it('switching vOD on switches Z-Aduza off, and shows both as the application then has them', async () => {
    const calls = application({ GetZAduzaEnabled: true, GetVODEnabled: false });
    render(withData(<ExperimentalCard connected={false} />));
    await advance(0);
    expect(checkbox('setting-zaduza').checked).toBe(true);

    fireEvent.click(checkbox('setting-vod'));
    await advance(0);
    expect(calls).toContain('SetVODEnabled(true)');
    expect(calls.indexOf('SetZAduzaEnabled(false)')).toBeGreaterThan(calls.indexOf('SetVODEnabled(true)'));
    expect(checkbox('setting-vod').checked).toBe(true);
    expect(checkbox('setting-zaduza').checked).toBe(false);
    expect(screen.queryByTestId('experimental-error')).toBeNull();
  });

  it('says which switch could not be changed, in the card', async () => {
    application({ GetZAduzaEnabled: false, GetVODEnabled: false }, { SetVODEnabled: 'failed to save settings: read-only' });
    render(withData(<ExperimentalCard connected />));
    await advance(0);
    fireEvent.click(checkbox('setting-vod'));
    await advance(0);
    expect(screen.getByTestId('experimental-error').textContent).toBe(VOD_TEXTS.failure);
    expect(checkbox('setting-vod').checked).toBe(false);
  });
});

describe('DnsCard', () => {
  it('holds the switch while the change is on its way and shows a refusal under its own text', async () => {
    let refuse: () => void = () => undefined;
    const refused = new Promise<void>((resolve) => {
      refuse = resolve;
    });
    const calls = application(
      { GetDNSProtectionStatus: false, GetDNSServers: ['1.1.1.1'], GetDNSProtectionStats: {}, GetDNSProtectionPort: 53 },
      { SetDNSProtectionEnabled: 'DNS forwarder not running: listen udp 127.0.0.1:53: Permission denied' },
      refused,
    );
    render(withData(<DnsCard />));
    await advance(0);
    expect(screen.getByTestId('dns-servers').textContent).toBe('DNS серверы: 1.1.1.1');

    fireEvent.click(checkbox('dns-protection'));
    await advance(0);
    expect(checkbox('dns-protection').disabled).toBe(true);
    refuse();
    await advance(0);
    expect(checkbox('dns-protection').disabled).toBe(false);
    expect(screen.getByTestId('dns-error').textContent).toBe(
      'Ошибка при изменении настроек DNS защиты: DNS forwarder not running: listen udp 127.0.0.1:53: Permission denied',
    );

    const before = calls.filter((c) => c === 'GetDNSProtectionStatus()').length;
    await advance(2000);
    expect(calls.filter((c) => c === 'GetDNSProtectionStatus()').length).toBe(before + 1);
  });
});
