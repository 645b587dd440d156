import { useCallback, useState } from 'react';
import { restoreSignIn, signOut, type SignedIn } from '../auth/session';
import { LoginScreen } from './LoginScreen';
import { MainScreen } from './MainScreen';

export function Root() {
  const [session, setSession] = useState<SignedIn | null>(() => restoreSignIn(localStorage, Date.now()));
  const leave = useCallback(() => {
    signOut(localStorage);
    setSession(null);
  }, []);
  if (!session) return <LoginScreen onSignedIn={(token, username) => setSession({ token, username })} />;
  return <MainScreen token={session.token} username={session.username} onSignOut={leave} />;
}
