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
  // Present while the vOD full tunnel carries all of the machine's traffic.
  full_tunnel?: boolean;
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

export interface RoutingRule {
  id: string;
  type: string;
  match: string;
  action: string;
  description: string;
  priority: number;
}

export interface BuiltInRule extends RoutingRule {
  source: 'local' | 'builtin';
}

export interface ApplicationInfo {
  name: string;
  path: string;
  bundle_id?: string;
}

export interface CiscoDetection {
  detected: boolean;
  interfaces: string[];
  routes: string[];
  description: string;
}

export interface RouteMetrics {
  avg_latency: number;
  avg_jitter: number;
  packet_loss: number;
  avg_bandwidth: number;
  total_requests: number;
  success_rate: number;
}

export interface BackendResponse {
  status: number;
  body: string;
}

export interface DNSProtectionStats {
  enabled?: boolean;
  queries_routed?: number;
  queries_blocked?: number;
  leaks_detected?: number;
  dns_servers?: string[];
  listen_addresses?: string[];
  error?: string;
}

export interface WebRTCProtectionStats {
  enabled?: boolean;
  mode?: string;
  connections_blocked?: number;
  connections_routed?: number;
  leaks_detected?: number;
}

export interface CompressionStats {
  enabled?: boolean;
  method?: string;
  level?: number;
  min_size?: number;
  bytes_compressed?: number;
  bytes_uncompressed?: number;
  compression_ratio?: number;
  space_saved?: number;
  space_saved_percent?: number;
  // Whether the connected server takes compressed data; nothing is compressed without it.
  server_support?: 'unknown' | 'supported' | 'not_supported';
  bytes_sent_uncompressed?: number;
}

export interface TrafficObfuscationStats {
  enabled?: boolean;
  mode?: string;
  padding_enabled?: boolean;
  shaping_enabled?: boolean;
  timing_enabled?: boolean;
  bytes_obfuscated?: number;
  packets_obfuscated?: number;
  // Padding goes only where the server strips it; what a connection could not hide is dropped.
  padding_bytes_carried?: number;
  padding_bytes_dropped?: number;
}

export interface LeakTestResult<Stats> {
  has_leak: boolean;
  leaked_ips: string[] | null;
  stats: Stats;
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
  GetDNSProtectionStatus: () => invoke<boolean>('GetDNSProtectionStatus'),
  SetDNSProtectionEnabled: (enabled: boolean) => invoke<null>('SetDNSProtectionEnabled', enabled),
  GetDNSServers: () => invoke<string[]>('GetDNSServers'),
  SetDNSServers: (servers: string[]) => invoke<null>('SetDNSServers', servers),
  TestDNSLeak: () => invoke<LeakTestResult<DNSProtectionStats>>('TestDNSLeak'),
  GetDNSProtectionStats: () => invoke<DNSProtectionStats>('GetDNSProtectionStats'),
  GetDNSProtectionPort: () => invoke<number>('GetDNSProtectionPort'),
  SetDNSProtectionPort: (port: number) => invoke<null>('SetDNSProtectionPort', port),
  GetCompressionStatus: () => invoke<boolean>('GetCompressionStatus'),
  SetCompressionEnabled: (enabled: boolean) => invoke<null>('SetCompressionEnabled', enabled),
  GetCompressionSettings: () => invoke<CompressionStats>('GetCompressionSettings'),
  SetCompressionLevel: (level: number) => invoke<null>('SetCompressionLevel', level),
  SetCompressionMethod: (method: string) => invoke<null>('SetCompressionMethod', method),
  GetTrafficObfuscationStatus: () => invoke<boolean>('GetTrafficObfuscationStatus'),
  SetTrafficObfuscationEnabled: (enabled: boolean) => invoke<null>('SetTrafficObfuscationEnabled', enabled),
  GetTrafficObfuscationSettings: () => invoke<TrafficObfuscationStats>('GetTrafficObfuscationSettings'),
  SetTrafficObfuscationMode: (mode: string) => invoke<null>('SetTrafficObfuscationMode', mode),
  SetMimicryProfile: (profile: string) => invoke<null>('SetMimicryProfile', profile),
  GetMimicryProfile: () => invoke<string>('GetMimicryProfile'),
  SetParanoidMode: (enabled: boolean) => invoke<null>('SetParanoidMode', enabled),
  GetParanoidMode: () => invoke<boolean>('GetParanoidMode'),
  GetWebRTCProtectionStatus: () => invoke<boolean>('GetWebRTCProtectionStatus'),
  SetWebRTCProtectionEnabled: (enabled: boolean) => invoke<null>('SetWebRTCProtectionEnabled', enabled),
  GetWebRTCProtectionMode: () => invoke<string>('GetWebRTCProtectionMode'),
  SetWebRTCProtectionMode: (mode: string) => invoke<null>('SetWebRTCProtectionMode', mode),
  TestWebRTCLeak: () => invoke<LeakTestResult<WebRTCProtectionStats>>('TestWebRTCLeak'),
  GetWebRTCProtectionStats: () => invoke<WebRTCProtectionStats>('GetWebRTCProtectionStats'),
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
  SetSystemProxyMode: (mode: string, bypass: string[], direct: string[]) =>
    invoke<null>('SetSystemProxyMode', mode, bypass, direct),
  GetSystemProxyMode: () => invoke<string>('GetSystemProxyMode'),
  SetProxyMode: (mode: string) => invoke<null>('SetProxyMode', mode),
  GetProxyMode: () => invoke<string>('GetProxyMode'),
  SetBypassList: (list: string[]) => invoke<null>('SetBypassList', list),
  GetBypassList: () => invoke<string[]>('GetBypassList'),
  SetRoutingMode: (mode: string) => invoke<null>('SetRoutingMode', mode),
  GetRoutingMode: () => invoke<string>('GetRoutingMode'),
  AddRoutingRule: (ruleJSON: string) => invoke<null>('AddRoutingRule', ruleJSON),
  RemoveRoutingRule: (id: string) => invoke<null>('RemoveRoutingRule', id),
  GetRoutingRules: () => invoke<string>('GetRoutingRules'),
  GetBuiltInRoutingRules: () => invoke<BuiltInRule[]>('GetBuiltInRoutingRules'),
  LoadGFWList: (text: string) => invoke<null>('LoadGFWList', text),
  GetAdaptiveRoutingStatus: () => invoke<boolean>('GetAdaptiveRoutingStatus'),
  SetAdaptiveRoutingEnabled: (enabled: boolean) => invoke<null>('SetAdaptiveRoutingEnabled', enabled),
  GetRouteMetrics: () => invoke<Record<string, RouteMetrics>>('GetRouteMetrics'),
  SetSplitTunnelRule: (ruleJSON: string) => invoke<null>('SetSplitTunnelRule', ruleJSON),
  RemoveSplitTunnelRule: (id: string) => invoke<null>('RemoveSplitTunnelRule', id),
  GetSplitTunnelRules: () => invoke<RoutingRule[]>('GetSplitTunnelRules'),
  GetApplications: () => invoke<ApplicationInfo[]>('GetApplications'),
  GetRunningApplications: () => invoke<ApplicationInfo[]>('GetRunningApplications'),
  DetectCiscoVPN: () => invoke<CiscoDetection>('DetectCiscoVPN'),
  AddCiscoVPNRules: () => invoke<null>('AddCiscoVPNRules'),
  RemoveCiscoVPNRules: () => invoke<null>('RemoveCiscoVPNRules'),
};
