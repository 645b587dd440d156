import { useCallback, useState } from 'react';
import { app, type ConnectParams } from '../bridge/app';
import {
  CHOOSE_SERVER_ALERT,
  DISCONNECT_TIMEOUT_TEXT,
  NOTHING_TO_CONNECT_ALERT,
  connectFailureText,
  disconnectFailureText,
} from '../connect/texts';
import { identityChangeOf, type IdentityChange } from '../connect/identity';
import { sleep, withLimit } from '../timing';

export const DISCONNECT_LIMIT_MS = 10_000;

interface ConnectDeps {
  connected: boolean;
  localSni: boolean | null;
  reloadStatus: () => Promise<void>;
}

// Disconnect while connecting ends the attempt with this; the user asked for it, so it is no failure.
export const CANCELLED = 'connection cancelled';

export interface ConnectState {
  connecting: boolean;
  currentConfig: ConnectParams | null;
  selectedId: string | null;
  selectServer: (id: string) => void;
  pressConnect: () => Promise<void>;
  cancelConnect: () => Promise<void>;
  identityChange: IdentityChange | null;
  acceptIdentity: () => Promise<void>;
  dismissIdentity: () => void;
}

function messageOf(error: unknown): string {
  return error instanceof Error ? error.message : String(error);
}

export function useConnect(deps: ConnectDeps): ConnectState {
  const { connected, localSni, reloadStatus } = deps;
  const [connecting, setConnecting] = useState(false);
  const [currentConfig, setCurrentConfig] = useState<ConnectParams | null>(null);
  const [selectedId, setSelectedId] = useState<string | null>(null);
  const [identityChange, setIdentityChange] = useState<IdentityChange | null>(null);

  const selectServer = useCallback((id: string) => {
    setSelectedId(id);
    setCurrentConfig(null);
  }, []);

  const connectWith = useCallback(
    async (params: ConnectParams | null) => {
      if (!params) {
        window.alert(NOTHING_TO_CONNECT_ALERT);
        return;
      }
      setConnecting(true);
      setIdentityChange(null);
      try {
        await app.Connect(params);
        setCurrentConfig(params);
        await sleep(100);
        await reloadStatus();
        setTimeout(() => void reloadStatus(), 1000);
      } catch (error) {
        const address = params.address ?? '';
        const change = identityChangeOf(messageOf(error), address);
        if (change) setIdentityChange(change);
        else if (messageOf(error) !== CANCELLED)
          window.alert(connectFailureText(messageOf(error), address, params.user_id ?? ''));
        await reloadStatus();
      } finally {
        setConnecting(false);
      }
    },
    [reloadStatus],
  );

  const disconnect = useCallback(async () => {
    setConnecting(true);
    try {
      await withLimit(app.Disconnect(), DISCONNECT_LIMIT_MS, DISCONNECT_TIMEOUT_TEXT);
    } catch (error) {
      window.alert(disconnectFailureText(messageOf(error)));
    } finally {
      await reloadStatus();
      setConnecting(false);
    }
  }, [reloadStatus]);

  // The application fetches the server's current settings and the user's tunnel identity.
  const prepareAndConnect = useCallback(
    async (id: string) => {
      let params: ConnectParams;
      try {
        params = await app.GetConnectionParams(id, localSni);
      } catch (error) {
        window.alert(messageOf(error));
        return;
      }
      await connectWith(params);
    },
    [localSni, connectWith],
  );

  const cancelConnect = useCallback(async () => {
    try {
      await app.Disconnect();
    } catch (error) {
      console.error('[Connect] cancel failed:', messageOf(error));
    }
    await reloadStatus();
  }, [reloadStatus]);

  const pressConnect = useCallback(async () => {
    if (connected) await disconnect();
    else if (currentConfig && 'is_multihop' in currentConfig) await connectWith(currentConfig);
    else if (selectedId) await prepareAndConnect(selectedId);
    else if (currentConfig) await connectWith(currentConfig);
    else window.alert(CHOOSE_SERVER_ALERT);
  }, [connected, currentConfig, selectedId, disconnect, connectWith, prepareAndConnect]);

  const acceptIdentity = useCallback(async () => {
    if (!identityChange) return;
    try {
      await app.AcceptServerIdentity(identityChange.address);
      setIdentityChange(null);
    } catch (error) {
      window.alert(messageOf(error));
    }
  }, [identityChange]);
  const dismissIdentity = useCallback(() => setIdentityChange(null), []);

  return {
    connecting,
    currentConfig,
    selectedId,
    selectServer,
    pressConnect,
    cancelConnect,
    identityChange,
    acceptIdentity,
    dismissIdentity,
  };
}
