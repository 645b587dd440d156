import {
  ACCEPT_IDENTITY_LABEL,
  DISMISS_IDENTITY_LABEL,
  IDENTITY_CHANGED_ADVICE,
  IDENTITY_CHANGED_TITLE,
  type IdentityChange,
} from '../connect/identity';

export interface IdentityNoticeProps {
  change: IdentityChange;
  onAccept: () => void;
  onDismiss: () => void;
}

// Shown where a connection fails because the server presented a different key.
export function IdentityNotice({ change, onAccept, onDismiss }: IdentityNoticeProps) {
  return (
    <div className="login-error" role="alert" data-testid="identity-notice">
      <strong>{IDENTITY_CHANGED_TITLE}</strong>
      <p>{change.message}</p>
      <p>{IDENTITY_CHANGED_ADVICE}</p>
      <button type="button" data-testid="accept-identity" onClick={onAccept}>
        {ACCEPT_IDENTITY_LABEL}
      </button>{' '}
      <button type="button" onClick={onDismiss}>
        {DISMISS_IDENTITY_LABEL}
      </button>
    </div>
  );
}
