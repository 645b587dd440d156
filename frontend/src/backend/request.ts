export type FetchFn = (input: string, init?: RequestInit) => Promise<Response>;

// Headers of the page's own requests to the back end: the bearer token and, when one is
// known, the version token.
export function backendHeaders(token: string, versionToken: string): Record<string, string> {
  const headers: Record<string, string> = { 'Content-Type': 'application/json' };
  if (token) headers.Authorization = `Bearer ${token}`;
  if (versionToken) headers['X-Client-Version'] = versionToken;
  return headers;
}

// Parsed JSON body, or undefined when the body is not JSON.
export async function jsonBody(response: Response): Promise<unknown> {
  try {
    return JSON.parse(await response.text());
  } catch {
    return undefined;
  }
}

export function isRecord(value: unknown): value is Record<string, unknown> {
  return typeof value === 'object' && value !== null && !Array.isArray(value);
}
