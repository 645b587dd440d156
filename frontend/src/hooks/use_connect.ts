import { useCallback, useState } from 'react';
import { app, type ConnectParams } from '../bridge/app';
import { baseUrl } from '../auth/session';
import { browserFetch } from '../backend/browser_fetch';
import { versionToken } from '../backend/version_token';
import { DEFAULT_SERVER_NAME } from '../config';
import { connectParams } from '../connect/params';
import {
  CHOOSE_SERVER_ALERT,
  DISCONNECT_TIMEOUT_TEXT,
  NOTHING_TO_CONNECT_ALERT,
  connectFailureText,
  disconnectFailureText,
} from '../connect/texts';
import { identityChangeOf, type IdentityChange } from '../connect/identity';
import { fetchUserId } from '../connect/user_id';
import type { ServerEntry } from '../servers/types';
import { sleep, withLimit } from '../timing';

export const DISCONNECT_LIMIT_MS = 10_000;

interface ConnectDeps {
  token: string;
  connected: boolean;
  localSni: boolean | null;
  servers: ServerEntry[];
  reloadServers: () => Promise<ServerEntry[]>;
  reloadStatus: () => Promise<void>;
}

export interface ConnectState {
  connecting: boolean;
  currentConfig: ConnectParams | null;
  selectedId: string | null;
  selectServer: (id: string) => void;
  pressConnect: () => Promise<void>;
  identityChange: IdentityChange | null;
  acceptIdentity: () => Promise<void>;
  dismissIdentity: () => void;
}

function messageOf(error: unknown): string {
  return error instanceof Error ? error.message : String(error);
}

export function useConnect(deps: ConnectDeps): ConnectState {
  const { token, connected, localSni, servers, reloadServers, reloadStatus } = deps;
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
        const address = String(params.address ?? '');
        const change = identityChangeOf(messageOf(error), address);
        if (change) setIdentityChange(change);
        else window.alert(connectFailureText(messageOf(error), address, String(params.user_id ?? '')));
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

  // The list is fetched again so that the connection uses the server's current settings.
  const prepareAndConnect = useCallback(
    async (id: string) => {
      const fresh = (await reloadServers()).find((server) => server.id === id) ?? servers.find((server) => server.id === id);
      if (!fresh) {
        window.alert(CHOOSE_SERVER_ALERT);
        return;
      }
      const prepared = connectParams(fresh, localSni, DEFAULT_SERVER_NAME);
      if (!prepared.ok) {
        window.alert(prepared.alert);
        return;
      }
      const base = baseUrl(localStorage);
      const userId = await fetchUserId(base, token, token ? await versionToken(localStorage, base) : '', browserFetch);
      if (!userId.ok) {
        window.alert(userId.alert);
        return;
      }
      await connectWith({ ...prepared.params, user_id: userId.userId });
    },
    [reloadServers, servers, localSni, token, connectWith],
  );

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
    identityChange,
    acceptIdentity,
    dismissIdentity,
  };
}
