import { useCallback, useEffect, useState } from 'react';
import { app } from '../bridge/app';
import { forgetLegacySession, signOut } from '../auth/session';
import { LoginScreen } from './LoginScreen';
import { MainScreen } from './MainScreen';

export const SIGNED_OUT_DISCONNECTED = 'Вы вышли из учётной записи. Ускорение отключено.';
export const SESSION_ENDED = 'Сеанс завершён сервером. Войдите снова.';

// The application owns the session: the page asks whether one is open and shows the main screen
// for it. Remembered credentials sign in by themselves when the page starts without one.
type Phase =
  | { kind: 'checking' }
  | { kind: 'signed-out'; notice: string; autoSignIn: boolean }
  | { kind: 'signed-in'; username: string };

export function Root() {
  const [phase, setPhase] = useState<Phase>({ kind: 'checking' });

  useEffect(() => {
    forgetLegacySession(localStorage);
    let active = true;
    app
      .GetSession()
      .then((session) => {
        if (!active) return;
        setPhase(
          session.signed_in
            ? { kind: 'signed-in', username: session.username }
            : { kind: 'signed-out', notice: '', autoSignIn: true },
        );
      })
      .catch((error: unknown) => {
        console.error('[Root] GetSession failed:', (error as Error).message);
        if (active) setPhase({ kind: 'signed-out', notice: '', autoSignIn: true });
      });
    return () => {
      active = false;
    };
  }, []);

  const leave = useCallback(async () => {
    let disconnected = false;
    try {
      disconnected = (await app.SignOut()).disconnected;
    } catch (error) {
      console.error('[Root] SignOut failed:', (error as Error).message);
    }
    signOut(localStorage);
    setPhase({ kind: 'signed-out', notice: disconnected ? SIGNED_OUT_DISCONNECTED : '', autoSignIn: false });
  }, []);
  const lost = useCallback(() => setPhase({ kind: 'signed-out', notice: SESSION_ENDED, autoSignIn: false }), []);

  if (phase.kind === 'checking') return null;
  if (phase.kind === 'signed-out') {
    return (
      <LoginScreen
        notice={phase.notice}
        autoSignIn={phase.autoSignIn}
        onSignedIn={(username) => setPhase({ kind: 'signed-in', username })}
      />
    );
  }
  return <MainScreen username={phase.username} onSignOut={() => void leave()} onSessionLost={lost} />;
}
