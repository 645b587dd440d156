// The security cards ask for their session's settings this often while connected.
export const SECURITY_POLL_MS = 2000;

// A service's settings answer is an empty object until the session has that service.
export function knownSettings<T extends object>(settings: T | undefined): T | null {
  return settings && Object.keys(settings).length > 0 ? settings : null;
}
