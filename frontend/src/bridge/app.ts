// Typed calls of the application's operations used by the page.
import { invoke } from './invoke';

export interface LoginResponse {
  success: boolean;
  token: string;
  refresh_token?: string;
  message?: string;
  user_id?: string;
  username?: string;
  expires_at?: string;
  subscription_warning?: string;
}

export interface DeviceInfo {
  mac: string;
  serial: string;
  platform: string;
  hostname: string;
}

export interface Status {
  connected: boolean;
  bytes_sent: number;
  bytes_received: number;
  current_speed: number;
  connected_at?: string;
  uptime?: string;
  latency_ms?: number;
}

export interface ConnectionLogEntry {
  timestamp: string;
  type: string;
  message: string;
  dest_addr: string;
  bytes_up: number;
  bytes_down: number;
}

export type ConnectParams = Record<string, unknown>;

export interface Stats {
  bytes_sent: number;
  bytes_received: number;
  current_speed: number;
  latency_ms: number;
}

export interface BackendResponse {
  status: number;
  body: string;
}

// Every operation of the application, each with the arguments it takes.
export const app = {
  ShowWindow: () => invoke<null>('ShowWindow'),
  HideWindow: () => invoke<null>('HideWindow'),
  QuitApplication: () => invoke<null>('QuitApplication'),
  ClientLogin: (serverURL: string, username: string, password: string, deviceInfo: DeviceInfo) =>
    invoke<LoginResponse>('ClientLogin', serverURL, username, password, deviceInfo),
  RefreshAuthToken: () => invoke<null>('RefreshAuthToken'),
  StopTokenRefresh: () => invoke<null>('StopTokenRefresh'),
  GetClientConfig: (serverURL: string, token: string) =>
    invoke<Record<string, unknown>>('GetClientConfig', serverURL, token),
  GetVersionToken: (baseURL: string) => invoke<string>('GetVersionToken', baseURL),
  AuthenticatedRequest: (method: string, path: string, body: string | null) =>
    invoke<BackendResponse>('AuthenticatedRequest', method, path, body),
  GetDeviceMAC: () => invoke<string>('GetDeviceMAC'),
  GetDeviceSerial: () => invoke<string>('GetDeviceSerial'),
  GetDevicePlatform: () => invoke<string>('GetDevicePlatform'),
  GetDeviceHostname: () => invoke<string>('GetDeviceHostname'),
  GetStatus: () => invoke<Status>('GetStatus'),
  GetStats: () => invoke<Stats>('GetStats'),
  UpdateStats: (bytesSent: number, bytesReceived: number, latencyNs: number) =>
    invoke<null>('UpdateStats', bytesSent, bytesReceived, latencyNs),
  GetConnectionLogs: () => invoke<ConnectionLogEntry[] | null>('GetConnectionLogs'),
  Connect: (params: ConnectParams) => invoke<null>('Connect', params),
  AcceptServerIdentity: (address: string) => invoke<null>('AcceptServerIdentity', address),
  Disconnect: () => invoke<null>('Disconnect'),
  SyncServersFromAPI: (serversJSON: string) => invoke<null>('SyncServersFromAPI', serversJSON),
  PingAllServers: () => invoke<string>('PingAllServers'),
  GetServersList: () => invoke<string>('GetServersList'),
  PingServer: (serverURL: string) => invoke<number>('PingServer', serverURL),
  GetBestServer: () => invoke<string>('GetBestServer'),
  AddServer: (name: string, url: string) => invoke<null>('AddServer', name, url),
  RemoveServer: (id: string) => invoke<null>('RemoveServer', id),
  SetActiveServer: (id: string) => invoke<null>('SetActiveServer', id),
  GetVersion: () => invoke<string>('GetVersion'),
  GetAutoSystemProxy: () => invoke<boolean>('GetAutoSystemProxy'),
  SetAutoSystemProxy: (enabled: boolean) => invoke<null>('SetAutoSystemProxy', enabled),
  GetZAduzaEnabled: () => invoke<boolean>('GetZAduzaEnabled'),
  SetZAduzaEnabled: (enabled: boolean) => invoke<null>('SetZAduzaEnabled', enabled),
  GetVODEnabled: () => invoke<boolean>('GetVODEnabled'),
  SetVODEnabled: (enabled: boolean) => invoke<null>('SetVODEnabled', enabled),
  GetSystemProxyStatus: () => invoke<boolean>('GetSystemProxyStatus'),
  SetSystemProxy: (enabled: boolean) => invoke<null>('SetSystemProxy', enabled),
  ProtectSecret: (text: string) => invoke<string>('ProtectSecret', text),
  UnprotectSecret: (text: string) => invoke<string>('UnprotectSecret', text),
};
