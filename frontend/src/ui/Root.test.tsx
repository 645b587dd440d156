// @vitest-environment jsdom
import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

import { invoke } from '../bridge/invoke';
import { withData } from '../test_support/with_data';
import { Root, SESSION_ENDED, SIGNED_OUT_DISCONNECTED } from './Root';

vi.mock('../bridge/invoke', () => ({ invoke: vi.fn() }));
const invoked = vi.mocked(invoke);

const SIGNED_IN = { signed_in: true, user_id: 'u1', username: 'demo', expires_at: '', server_url: '' };
const SIGNED_OUT = { ...SIGNED_IN, signed_in: false, username: '' };
const NO_SERVERS = { servers: [], fetched_at: null };

// The application as the shell sees it: `answers` by operation, a record of what was asked.
function application(answers: Record<string, unknown>) {
  const calls: string[] = [];
  invoked.mockImplementation((operation: string) => {
    calls.push(operation);
    return Promise.resolve(operation in answers ? answers[operation] : null);
  });
  return calls;
}

async function settle(ms = 0) {
  await act(async () => {
    await vi.advanceTimersByTimeAsync(ms);
    await vi.advanceTimersByTimeAsync(1);
  });
}

beforeEach(() => {
  vi.useFakeTimers();
  invoked.mockReset();
  localStorage.clear();
});

afterEach(() => {
  cleanup();
  vi.useRealTimers();
});

describe('Root', () => {
  it("opens the main screen for the application's session and keeps no token of its own", async () => {
    localStorage.setItem('auth_token', 'left-by-an-earlier-version');
    application({ GetSession: SIGNED_IN, LoadServers: NO_SERVERS, GetStatus: null });
    render(withData(<Root />));
    await settle();
    expect(screen.getByTestId('user-name').textContent).toBe('demo');
    expect(localStorage.getItem('auth_token')).toBeNull();
  });

  it('shows the sign-in without a session', async () => {
    application({ GetSession: SIGNED_OUT });
    render(withData(<Root />));
    await settle();
    expect(screen.getByTestId('login-username')).toBeTruthy();
    expect(screen.queryByTestId('login-notice')).toBeNull();
  });

  it('signing out asks the application, and says so when it ended the tunnel', async () => {
    const calls = application({ GetSession: SIGNED_IN, LoadServers: NO_SERVERS, SignOut: { disconnected: true } });
    render(withData(<Root />));
    await settle();
    fireEvent.click(screen.getByTestId('logout'));
    await settle();
    expect(calls).toContain('SignOut');
    expect(screen.getByTestId('login-notice').textContent).toBe(SIGNED_OUT_DISCONNECTED);
  });

  it('returns to the sign-in when the application lost the session by itself', async () => {
    const answers: Record<string, unknown> = { GetSession: SIGNED_IN, LoadServers: NO_SERVERS };
    application(answers);
    render(withData(<Root />));
    await settle();
    answers.GetSession = SIGNED_OUT;
    await settle(6000);
    expect(screen.getByTestId('login-notice').textContent).toBe(SESSION_ENDED);
  });
});
