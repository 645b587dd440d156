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

export interface Profile {
  name: string;
  type: string;
  description: string;
  memory_mb: number;
  cpu_percent: number;
  dpi_target: number;
}

// One entry per built-in profile type, plus "current": the selected type.
export type ProfilesAnswer = Record<string, Profile | string>;

export type ProfileSettings = Record<string, unknown>;

export const app = {
  ClientLogin: (serverURL: string, username: string, password: string, deviceInfo: DeviceInfo) =>
    invoke<LoginResponse>('ClientLogin', serverURL, username, password, deviceInfo),
  GetVersionToken: (baseURL: string) => invoke<string>('GetVersionToken', baseURL),
  GetDeviceMAC: () => invoke<string>('GetDeviceMAC'),
  GetDeviceSerial: () => invoke<string>('GetDeviceSerial'),
  GetDevicePlatform: () => invoke<string>('GetDevicePlatform'),
  GetDeviceHostname: () => invoke<string>('GetDeviceHostname'),
  GetStatus: () => invoke<Status>('GetStatus'),
  GetConnectionLogs: () => invoke<ConnectionLogEntry[] | null>('GetConnectionLogs'),
  Connect: (params: ConnectParams) => invoke<null>('Connect', params),
  Disconnect: () => invoke<null>('Disconnect'),
  SyncServersFromAPI: (serversJSON: string) => invoke<null>('SyncServersFromAPI', serversJSON),
  PingAllServers: () => invoke<string>('PingAllServers'),
  GetServersList: () => invoke<string>('GetServersList'),
  GetVersion: () => invoke<string>('GetVersion'),
  GetAutoSystemProxy: () => invoke<boolean>('GetAutoSystemProxy'),
  SetAutoSystemProxy: (enabled: boolean) => invoke<null>('SetAutoSystemProxy', enabled),
  GetSystemProxyStatus: () => invoke<boolean>('GetSystemProxyStatus'),
  SetSystemProxy: (enabled: boolean) => invoke<null>('SetSystemProxy', enabled),
  ProtectSecret: (text: string) => invoke<string>('ProtectSecret', text),
  UnprotectSecret: (text: string) => invoke<string>('UnprotectSecret', text),
  GetProfiles: () => invoke<ProfilesAnswer | null>('GetProfiles'),
  SelectProfile: (type: string) => invoke<null>('SelectProfile', type),
  GetProfileSettings: () => invoke<ProfileSettings>('GetProfileSettings'),
  SetDNSProtectionEnabled: (enabled: boolean) => invoke<null>('SetDNSProtectionEnabled', enabled),
  SetCompressionEnabled: (enabled: boolean) => invoke<null>('SetCompressionEnabled', enabled),
  SetCompressionLevel: (level: number) => invoke<null>('SetCompressionLevel', level),
  SetTrafficObfuscationEnabled: (enabled: boolean) => invoke<null>('SetTrafficObfuscationEnabled', enabled),
  SetTrafficObfuscationMode: (mode: string) => invoke<null>('SetTrafficObfuscationMode', mode),
  SetAdaptiveRoutingEnabled: (enabled: boolean) => invoke<null>('SetAdaptiveRoutingEnabled', enabled),
};
