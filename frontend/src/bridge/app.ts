// Typed calls of the application's operations. The declarations below are checked by tsc against
// the application's own table (operations.generated.ts): the same operations, arguments of the
// kinds each takes, and an answer of the kind it gives.
import { invoke } from './invoke';
import { OPERATIONS } from './operations.generated';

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

// Who is signed in; the application keeps the tokens to itself.
export interface SessionInfo {
  signed_in: boolean;
  user_id: string;
  username: string;
  expires_at: string;
  server_url: string;
}

// A server of the list as the application knows it: the back end's description and what this
// machine measured of it (latency -1: unreachable or never measured).
export interface ServerView {
  id: string;
  name: string;
  location: string;
  status: string;
  address: string;
  public_key: string;
  short_id: string;
  server_name: string;
  server_names: string[];
  fingerprint: string;
  rotate_sni: boolean;
  sni_rotate_interval: string;
  pinned_public_key: string;
  url: string;
  latency: number;
  last_ping: string | null;
  is_available: boolean;
  is_active: boolean;
  // How this machine knows the server is itself: its key proved, a configured pin, the key met first.
  trust: '' | 'authenticated by key' | 'pinned' | 'trusted on first use';
}

// The list with when it was last fetched; "error" says why a fetch failed (the saved list comes
// back regardless), "signed_out" that the back end no longer accepts the sign-in.
export interface ServerListAnswer {
  servers: ServerView[];
  fetched_at: string | null;
  error?: string;
  signed_out?: boolean;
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

// The dynamic values Connect takes; the page reads back the two it shows in its messages.
export type ConnectParams = Record<string, unknown> & { address?: string; user_id?: string };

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

// Every operation of the application, each with the arguments it takes and what it answers.
export interface AppOperations {
  ShowWindow(): null;
  HideWindow(): null;
  QuitApplication(): null;
  ClientLogin(serverURL: string, username: string, password: string, deviceInfo: DeviceInfo): LoginResponse;
  ClientRegister(
    serverURL: string,
    inviteCode: string,
    username: string,
    password: string,
    deviceInfo: DeviceInfo,
  ): LoginResponse;
  GetSession(): SessionInfo;
  SignOut(): { disconnected: boolean };
  RegisterDevice(deviceInfo: DeviceInfo): null;
  RefreshAuthToken(): null;
  StopTokenRefresh(): null;
  GetClientConfig(serverURL: string, token: string): Record<string, unknown>;
  GetVersionToken(baseURL: string): string;
  AuthenticatedRequest(method: string, path: string, body: string | null): BackendResponse;
  GetDeviceMAC(): string;
  GetDeviceSerial(): string;
  GetDevicePlatform(): string;
  GetDeviceHostname(): string;
  GetDNSProtectionStatus(): boolean;
  SetDNSProtectionEnabled(enabled: boolean): null;
  GetDNSServers(): string[];
  SetDNSServers(servers: string[]): null;
  TestDNSLeak(): LeakTestResult<DNSProtectionStats>;
  GetDNSProtectionStats(): DNSProtectionStats;
  GetDNSProtectionPort(): number;
  SetDNSProtectionPort(port: number): null;
  GetCompressionStatus(): boolean;
  SetCompressionEnabled(enabled: boolean): null;
  GetCompressionSettings(): CompressionStats;
  SetCompressionLevel(level: number): null;
  SetCompressionMethod(method: string): null;
  GetTrafficObfuscationStatus(): boolean;
  SetTrafficObfuscationEnabled(enabled: boolean): null;
  GetTrafficObfuscationSettings(): TrafficObfuscationStats;
  SetTrafficObfuscationMode(mode: string): null;
  SetMimicryProfile(profile: string): null;
  GetMimicryProfile(): string;
  SetParanoidMode(enabled: boolean): null;
  GetParanoidMode(): boolean;
  GetWebRTCProtectionStatus(): boolean;
  SetWebRTCProtectionEnabled(enabled: boolean): null;
  GetWebRTCProtectionMode(): string;
  SetWebRTCProtectionMode(mode: string): null;
  TestWebRTCLeak(): LeakTestResult<WebRTCProtectionStats>;
  GetWebRTCProtectionStats(): WebRTCProtectionStats;
  GetStatus(): Status;
  GetStats(): Stats;
  UpdateStats(bytesSent: number, bytesReceived: number, latencyNs: number): null;
  GetConnectionLogs(): ConnectionLogEntry[] | null;
  Connect(params: ConnectParams): null;
  AcceptServerIdentity(address: string): null;
  Disconnect(): null;
  LoadServers(): ServerListAnswer;
  MeasureServers(): ServerListAnswer;
  GetServers(): ServerListAnswer;
  GetConnectionParams(id: string, localSni: boolean | null): ConnectParams;
  // The older list operations answer with JSON text.
  SyncServersFromAPI(serversJSON: string): null;
  PingAllServers(): string;
  GetServersList(): string;
  PingServer(serverURL: string): number;
  GetBestServer(): string;
  AddServer(name: string, url: string): null;
  RemoveServer(id: string): null;
  SetActiveServer(id: string): null;
  GetVersion(): string;
  GetAutoSystemProxy(): boolean;
  SetAutoSystemProxy(enabled: boolean): null;
  GetZAduzaEnabled(): boolean;
  SetZAduzaEnabled(enabled: boolean): null;
  GetVODEnabled(): boolean;
  SetVODEnabled(enabled: boolean): null;
  GetSystemProxyStatus(): boolean;
  SetSystemProxy(enabled: boolean): null;
  ProtectSecret(text: string): string;
  UnprotectSecret(text: string): string;
  SetSystemProxyMode(mode: string, bypass: string[], direct: string[]): null;
  GetSystemProxyMode(): string;
  SetProxyMode(mode: string): null;
  GetProxyMode(): string;
  SetBypassList(list: string[]): null;
  GetBypassList(): string[];
  SetRoutingMode(mode: string): null;
  GetRoutingMode(): string;
  AddRoutingRule(ruleJSON: string): null;
  RemoveRoutingRule(id: string): null;
  GetRoutingRules(): string;
  GetBuiltInRoutingRules(): BuiltInRule[];
  LoadGFWList(text: string): null;
  GetAdaptiveRoutingStatus(): boolean;
  SetAdaptiveRoutingEnabled(enabled: boolean): null;
  GetRouteMetrics(): Record<string, RouteMetrics>;
  SetSplitTunnelRule(ruleJSON: string): null;
  RemoveSplitTunnelRule(id: string): null;
  GetSplitTunnelRules(): RoutingRule[];
  GetApplications(): ApplicationInfo[];
  GetRunningApplications(): ApplicationInfo[];
  DetectCiscoVPN(): CiscoDetection;
  AddCiscoVPNRules(): null;
  RemoveCiscoVPNRules(): null;
}

export type OperationName = keyof AppOperations;
export type AppArgs<Op extends OperationName> = Parameters<AppOperations[Op]>;
export type AppResult<Op extends OperationName> = ReturnType<AppOperations[Op]>;

type Table = typeof OPERATIONS;
type TableName = keyof Table;

// The page's type of a value of each kind; an optional kind also takes null.
type KindValue<K> = K extends 'string'
  ? string
  : K extends 'boolean'
    ? boolean
    : K extends 'integer' | 'duration'
      ? number
      : K extends 'strings'
        ? string[]
      : K extends 'object'
        ? Record<string, unknown>
        : K extends 'json'
          ? unknown
          : K extends `optional<${infer Inner}>`
            ? KindValue<Inner> | null
            : never;

type KindValues<Kinds extends readonly unknown[]> = { -readonly [I in keyof Kinds]: KindValue<Kinds[I]> };
type TableArgs<Op extends TableName> = KindValues<Table[Op]['args']>;

type Same<A, B> = [A] extends [B] ? ([B] extends [A] ? true : false) : false;

// The page may pass narrower values than a kind allows, never others, and exactly as many.
type ArgsAgree<Op extends OperationName & TableName> =
  Same<AppArgs<Op>['length'], TableArgs<Op>['length']> extends true
    ? [AppArgs<Op>] extends [TableArgs<Op>]
      ? true
      : false
    : false;

// A JSON answer needs a declared shape; the others are the kind's own type.
type ResultAgrees<Op extends OperationName & TableName> = Table[Op]['result'] extends 'none'
  ? Same<AppResult<Op>, null>
  : Table[Op]['result'] extends 'json'
    ? unknown extends AppResult<Op>
      ? false
      : true
    : [AppResult<Op>] extends [KindValue<Table[Op]['result']>]
      ? true
      : false;

type Mismatch<Op extends OperationName & TableName> =
  ArgsAgree<Op> extends true
    ? ResultAgrees<Op> extends true
      ? never
      : `${Op}: answer differs from the application's`
    : `${Op}: arguments differ from the application's`;

type Disagreement = {
  [Op in OperationName | TableName]: Op extends OperationName
    ? Op extends TableName
      ? Mismatch<Op>
      : `${Op}: declared by the page, not an operation of the application`
    : `${Op}: an operation of the application the page does not declare`;
}[OperationName | TableName];

// tsc stops here while the page and the application disagree, listing each disagreement as a
// missing property.
export const BRIDGE_AGREES: { [Reason in Disagreement]: true } = {};

export type App = { [Op in OperationName]: (...args: AppArgs<Op>) => Promise<AppResult<Op>> };

function typedBridge(): App {
  const calls = Object.keys(OPERATIONS).map((name) => [name, (...args: unknown[]) => invoke(name, ...args)]);
  return Object.fromEntries(calls) as App;
}

export const app: App = typedBridge();

// Calls one operation chosen at run time, typed as the direct call would be.
export function callApp<Op extends OperationName>(operation: Op, args: AppArgs<Op>): Promise<AppResult<Op>> {
  return (app[operation] as (...values: AppArgs<Op>) => Promise<AppResult<Op>>)(...args);
}
