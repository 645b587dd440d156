import { useCallback, useState } from 'react';
import { refreshAccessToken, refreshDecision } from '../auth/refresh';
import { browserFetch } from '../backend/browser_fetch';
import { KEYS } from '../storage';
import { usePolling } from './use_polling';

export const TOKEN_CHECK_PERIOD_MS = 60_000;

// Keeps the access token fresh while the main screen is shown; any refresh failure or an
// expired token signs the user out.
export function useTokenRefresh(initialToken: string, onSignOut: () => void): string {
  const [token, setToken] = useState(initialToken);
  const check = useCallback(async () => {
    const decision = refreshDecision(localStorage.getItem(KEYS.tokenExpiresAt), Date.now());
    if (decision === 'sign-out') {
      onSignOut();
      return;
    }
    if (decision !== 'refresh') return;
    try {
      setToken(await refreshAccessToken(localStorage, browserFetch));
    } catch (error) {
      console.error('[TokenRefresh] refresh failed, signing out:', (error as Error).message);
      onSignOut();
    }
  }, [onSignOut]);
  usePolling(check, TOKEN_CHECK_PERIOD_MS);
  return token;
}
