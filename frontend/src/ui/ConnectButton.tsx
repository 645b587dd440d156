export interface ConnectButtonProps {
  connected: boolean;
  connecting: boolean;
  disabled: boolean;
  onPress: () => void;
}

function label(connected: boolean, connecting: boolean): string {
  if (connecting) return connected ? 'Отключение...' : 'Активация...';
  return connected ? '⚡ Отключить ускоритель' : '⚡ Активировать ускоритель';
}

export function ConnectButton({ connected, connecting, disabled, onPress }: ConnectButtonProps) {
  return (
    <button
      type="button"
      className={connected ? 'connect-button connected' : 'connect-button'}
      data-testid="connect-button"
      disabled={connecting || disabled}
      onClick={onPress}
    >
      {label(connected, connecting)}
    </button>
  );
}
