import { describe, expect, it } from 'vitest';
import { identityChangeOf } from './identity';

describe('identityChangeOf', () => {
  it.each([
    ["the server's identity has changed: h:443 presented the key sha256/x", { address: 'h:443' }],
    ['TLS handshake failed: EOF', null],
    ["failed: the server's identity has changed", null],
  ])('%s', (message, expected) => {
    const change = identityChangeOf(message, 'h:443');
    expect(change).toEqual(expected && { ...expected, message });
  });
});
