import { useCallback, useEffect, useRef, useState, type FormEvent } from 'react';
import { recallCredentials } from '../auth/remembered';
import { authenticate, type AuthMode, type AuthRequest } from '../auth/sign_in';

export interface LoginScreenProps {
  // Why the screen is shown, when it is not the start: a sign-out, a session the back end ended.
  notice: string;
  // Remembered credentials sign in by themselves (at start, not after the user signed out).
  autoSignIn: boolean;
  onSignedIn: (username: string) => void;
}

const SUBTITLES: Record<AuthMode, string> = {
  login: 'Ускорение интернета - войдите в свою учетную запись',
  register: 'Регистрация по инвайт-коду',
};

function submitLabel(mode: AuthMode, working: boolean): string {
  if (mode === 'login') return working ? 'Вход...' : 'Войти';
  return working ? 'Регистрация...' : 'Зарегистрироваться';
}

export function LoginScreen({ notice, autoSignIn, onSignedIn }: LoginScreenProps) {
  const [mode, setMode] = useState<AuthMode>('login');
  const [inviteCode, setInviteCode] = useState('');
  const [username, setUsername] = useState('');
  const [password, setPassword] = useState('');
  const [remember, setRemember] = useState(false);
  const [working, setWorking] = useState(false);
  const [error, setError] = useState('');
  const usernameField = useRef<HTMLInputElement>(null);

  const signIn = useCallback(
    async (request: AuthRequest) => {
      setWorking(true);
      setError('');
      const outcome = await authenticate(localStorage, request);
      setWorking(false);
      if (!outcome.ok) {
        setError(outcome.error);
        return;
      }
      const warning = outcome.answer.subscription_warning;
      if (request.mode === 'login' && warning) setTimeout(() => window.alert(warning), 500);
      onSignedIn(outcome.answer.username ?? request.username);
    },
    [onSignedIn],
  );

  useEffect(() => {
    usernameField.current?.focus();
    let active = true;
    void recallCredentials(localStorage).then((remembered) => {
      if (!active || !remembered) return;
      setUsername(remembered.username);
      setPassword(remembered.password);
      setRemember(true);
      if (autoSignIn && remembered.password) {
        void signIn({ mode: 'login', username: remembered.username, password: remembered.password, inviteCode: '', remember: true });
      }
    });
    return () => {
      active = false;
    };
  }, [autoSignIn, signIn]);

  const incomplete = !username || !password || (mode === 'register' && !inviteCode);

  const submit = async (event: FormEvent) => {
    event.preventDefault();
    if (incomplete || working) return;
    await signIn({ mode, username, password, inviteCode, remember });
  };

  return (
    <div className="login-screen">
      <form className="login-card" onSubmit={(event) => void submit(event)}>
        <h1 className="login-title">⚡ Fernway</h1>
        {notice && !error && (
          <div className="login-notice" data-testid="login-notice" role="status">
            {notice}
          </div>
        )}
        {error && (
          <div className="login-error" data-testid="login-error" role="alert">
            {error}
          </div>
        )}
        <div className="mode-switch">
          {(['login', 'register'] as const).map((value) => (
            <button
              key={value}
              type="button"
              className={mode === value ? 'mode-button active' : 'mode-button'}
              data-testid={`login-mode-${value}`}
              onClick={() => {
                setMode(value);
                setError('');
              }}
            >
              {value === 'login' ? 'Вход' : 'Регистрация'}
            </button>
          ))}
        </div>
        <p className="login-subtitle">{SUBTITLES[mode]}</p>
        {mode === 'register' && (
          <label className="field">
            <span>Инвайт-код:</span>
            <input
              data-testid="login-invite"
              value={inviteCode}
              placeholder="Введите инвайт-код"
              onChange={(e) => setInviteCode(e.target.value)}
            />
          </label>
        )}
        <label className="field">
          <span>Имя пользователя:</span>
          <input
            ref={usernameField}
            data-testid="login-username"
            value={username}
            placeholder="Введите логин"
            autoComplete="username"
            onChange={(e) => setUsername(e.target.value)}
          />
        </label>
        <label className="field">
          <span>Пароль:</span>
          <input
            type="password"
            data-testid="login-password"
            value={password}
            placeholder="Введите пароль"
            autoComplete="current-password"
            onChange={(e) => setPassword(e.target.value)}
          />
        </label>
        <label className="checkbox">
          <input
            type="checkbox"
            data-testid="login-remember"
            checked={remember}
            onChange={(e) => setRemember(e.target.checked)}
          />
          <span>Запомнить имя пользователя и пароль</span>
        </label>
        <button type="submit" className="primary-button" data-testid="login-submit" disabled={working || incomplete}>
          {submitLabel(mode, working)}
        </button>
      </form>
    </div>
  );
}
