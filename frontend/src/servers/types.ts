// A server entry as the back end's list gives it.
export interface ServerEntry {
  id: string;
  name?: string;
  url?: string;
  location?: string;
  address?: string;
  status?: string;
  public_key?: string;
  short_id?: string;
  server_name?: string;
  server_names?: string[];
  fingerprint?: string;
  rotate_sni?: boolean;
  sni_rotate_interval?: string;
  pinned_public_key?: string;  // the SHA-256 of the server's certificate key, when the back end pins it
}

// A measured entry as the application's list reports it.
export interface MeasuredServer {
  address?: string;
  url?: string;
  latency?: number;
  is_available?: boolean;
}
