export interface ConnectButtonProps {
  connected: boolean;
  connecting: boolean;
  disabled: boolean;
  onPress: () => void;
  // While a connection is being made, it can be given up.
  onCancel: () => void;
}

function label(connected: boolean, connecting: boolean): string {
  if (connecting) return connected ? 'Отключение...' : 'Активация...';
  return connected ? '⚡ Отключить ускоритель' : '⚡ Активировать ускоритель';
}

export function ConnectButton({ connected, connecting, disabled, onPress, onCancel }: ConnectButtonProps) {
  return (
    <div className="connect-row">
      <button
        type="button"
        className={connected ? 'connect-button connected' : 'connect-button'}
        data-testid="connect-button"
        disabled={connecting || disabled}
        onClick={onPress}
      >
        {label(connected, connecting)}
      </button>
      {connecting && !connected && (
        <button type="button" className="secondary-button" data-testid="connect-cancel" onClick={onCancel}>
          Отменить
        </button>
      )}
    </div>
  );
}
