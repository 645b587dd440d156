// @vitest-environment jsdom
import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

import { invoke } from '../bridge/invoke';
import { withData } from '../test_support/with_data';
import { createAppQueryClient } from './query_client';
import { useAppMutation } from './use_app_mutation';
import { useAppQuery } from './use_app_query';

// The page's one way out: every typed call of the bridge module goes through invoke().
vi.mock('../bridge/invoke', () => ({ invoke: vi.fn() }));
const invoked = vi.mocked(invoke);

function callsOf(operation: string): unknown[][] {
  return invoked.mock.calls.filter(([name]) => name === operation).map(([, ...args]) => args);
}

// A call that answers only when the test says so.
function held<T>() {
  let answer: (value: T) => void = () => undefined;
  const promise = new Promise<T>((resolve) => {
    answer = resolve;
  });
  return { promise, answer };
}

// Moves the clock on, then a moment more for the answers given by then to reach the components
// (the cache tells them on timers of its own).
async function advance(ms: number) {
  await act(async () => {
    await vi.advanceTimersByTimeAsync(ms);
    await vi.advanceTimersByTimeAsync(1);
  });
}
const settle = () => advance(0);

function Compression({ pollMs }: { pollMs?: number }) {
  const enabled = useAppQuery('GetCompressionStatus', [], { pollMs });
  const version = useAppQuery('GetVersion', []);
  const toggle = useAppMutation('SetCompressionEnabled', { invalidates: ['GetCompressionStatus'] });
  return (
    <div>
      <span data-testid="enabled">{String(enabled.data)}</span>
      <span data-testid="error">{enabled.error ?? ''}</span>
      <span data-testid="version">{version.data ?? ''}</span>
      <button type="button" disabled={toggle.pending} onClick={() => toggle.start(enabled.data !== true)}>
        toggle
      </button>
      <span data-testid="toggle-error">{toggle.error ?? ''}</span>
    </div>
  );
}

beforeEach(() => {
  vi.useFakeTimers();
  invoked.mockReset();
});

afterEach(() => {
  cleanup();
  vi.useRealTimers();
});

describe('useAppMutation', () => {
  it('asks again for what it names once it ends, and for nothing else; meanwhile it is pending', async () => {
    let compression = false;
    const setting = held<null>();
    invoked.mockImplementation(async (operation: string, ...args: unknown[]) => {
      if (operation === 'GetCompressionStatus') return compression;
      if (operation === 'GetVersion') return '2.6.2.7';
      if (operation === 'SetCompressionEnabled') {
        await setting.promise;
        compression = args[0] === true;
        return null;
      }
      throw new Error(`unexpected ${operation}`);
    });
    render(withData(<Compression />));
    await settle();
    expect(screen.getByTestId('enabled').textContent).toBe('false');
    expect(callsOf('GetCompressionStatus')).toHaveLength(1);

    fireEvent.click(screen.getByRole('button'));
    await settle();
    expect(screen.getByRole('button')).toHaveProperty('disabled', true);
    expect(callsOf('SetCompressionEnabled')).toEqual([[true]]);

    setting.answer(null);
    await settle();
    expect(screen.getByTestId('enabled').textContent).toBe('true');
    expect(screen.getByRole('button')).toHaveProperty('disabled', false);
    expect(callsOf('GetCompressionStatus')).toHaveLength(2);
    expect(callsOf('GetVersion')).toHaveLength(1);
  });

  it('shows why it failed, and still asks again for what it names', async () => {
    invoked.mockImplementation((operation: string) => {
      if (operation === 'SetCompressionEnabled') return Promise.reject(new Error('VPN client is not connected'));
      return Promise.resolve(operation === 'GetVersion' ? '2.6.2.7' : false);
    });
    render(withData(<Compression />));
    await settle();
    fireEvent.click(screen.getByRole('button'));
    await settle();
    expect(screen.getByTestId('toggle-error').textContent).toBe('VPN client is not connected');
    expect(callsOf('GetCompressionStatus')).toHaveLength(2);
  });
});

describe('useAppQuery', () => {
  it('shows a failing call as its error text and keeps the last answer', async () => {
    let failing = false;
    invoked.mockImplementation((operation: string) => {
      if (operation === 'GetCompressionStatus' && failing) return Promise.reject(new Error('compression service not available'));
      return Promise.resolve(operation === 'GetVersion' ? '2.6.2.7' : true);
    });
    render(withData(<Compression pollMs={1000} />));
    await settle();
    expect(screen.getByTestId('error').textContent).toBe('');

    failing = true;
    await advance(1000);
    expect(screen.getByTestId('error').textContent).toBe('compression service not available');
    expect(screen.getByTestId('enabled').textContent).toBe('true');

    failing = false;
    await advance(1000);
    expect(screen.getByTestId('error').textContent).toBe('');
  });

  it('polls while shown and stops when the component goes', async () => {
    invoked.mockImplementation((operation: string) => Promise.resolve(operation === 'GetVersion' ? '2.6.2.7' : true));
    const { unmount } = render(withData(<Compression pollMs={1000} />));
    await settle();
    await advance(3000);
    expect(callsOf('GetCompressionStatus')).toHaveLength(4);

    unmount();
    await vi.advanceTimersByTimeAsync(5000);
    expect(callsOf('GetCompressionStatus')).toHaveLength(4);
  });

  it('waits for a poll still on its way instead of asking again', async () => {
    const answers: ReturnType<typeof held<boolean>>[] = [];
    invoked.mockImplementation((operation: string) => {
      if (operation === 'GetVersion') return Promise.resolve('2.6.2.7');
      const answer = held<boolean>();
      answers.push(answer);
      return answer.promise;
    });
    render(withData(<Compression pollMs={1000} />));
    await settle();
    await advance(5000);
    expect(callsOf('GetCompressionStatus')).toHaveLength(1);

    answers[0].answer(true);
    await settle();
    expect(screen.getByTestId('enabled').textContent).toBe('true');
    await advance(1000);
    expect(callsOf('GetCompressionStatus')).toHaveLength(2);
  });

  it('shares one call and one poll between components asking for the same answer', async () => {
    invoked.mockImplementation((operation: string) => Promise.resolve(operation === 'GetVersion' ? '2.6.2.7' : true));
    render(
      withData(
        <>
          <Compression pollMs={1000} />
          <Compression pollMs={1000} />
        </>,
      ),
    );
    await settle();
    await advance(2000);
    expect(callsOf('GetCompressionStatus')).toHaveLength(3);
    expect(callsOf('GetVersion')).toHaveLength(1);
  });

  it('asks again at once when a value it reloads on changes', async () => {
    invoked.mockResolvedValue(true);
    function Protocols({ connected }: { connected: boolean }) {
      const zaduza = useAppQuery('GetZAduzaEnabled', [], { reloadOn: [connected] });
      return <span>{String(zaduza.data)}</span>;
    }
    const client = createAppQueryClient();
    const { rerender } = render(withData(<Protocols connected={false} />, client));
    await settle();
    rerender(withData(<Protocols connected={false} />, client));
    await settle();
    expect(callsOf('GetZAduzaEnabled')).toHaveLength(1);
    rerender(withData(<Protocols connected />, client));
    await settle();
    expect(callsOf('GetZAduzaEnabled')).toHaveLength(2);
  });
});
