// Every call is written to the console; secrets (passwords, tokens) appear only as their length.
export function maskSecret(value: unknown): unknown {
  return typeof value === 'string' ? `<hidden, ${value.length} chars>` : value;
}

type Masker = (values: readonly unknown[]) => unknown[];

const maskAll: Masker = (values) => values.map(maskSecret);

const argumentMaskers: Record<string, Masker> = {
  ClientLogin: ([serverURL, username, password, deviceInfo]) => [serverURL, username, maskSecret(password), deviceInfo],
  GetClientConfig: ([serverURL, token]) => [serverURL, maskSecret(token)],
  ProtectSecret: maskAll,
  UnprotectSecret: maskAll,
};

function maskLoginResponse(result: unknown): unknown {
  if (typeof result !== 'object' || result === null) return result;
  const response = result as Record<string, unknown>;
  return { ...response, token: maskSecret(response.token), refresh_token: maskSecret(response.refresh_token) };
}

const resultMaskers: Record<string, (result: unknown) => unknown> = {
  ClientLogin: maskLoginResponse,
  GetVersionToken: maskSecret,
  ProtectSecret: maskSecret,
  UnprotectSecret: maskSecret,
};

export function argumentsForLog(operation: string, args: readonly unknown[]): unknown[] {
  const masker = argumentMaskers[operation];
  return masker ? masker(args) : [...args];
}

export function resultForLog(operation: string, result: unknown): unknown {
  const masker = resultMaskers[operation];
  return masker ? masker(result) : result;
}
