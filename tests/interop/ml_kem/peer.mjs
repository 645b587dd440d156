// An independent ML-KEM-768 for the tests to check ours against. One operation per run, hex in
// and hex out, one value a line:
//   keygen SEED64          -> encapsulation key, decapsulation key   (SEED64 = d || z)
//   encapsulate EK [M]     -> ciphertext, shared secret
//   decapsulate DK CT      -> shared secret
import { ml_kem768 } from '@noble/post-quantum/ml-kem.js';

const [operation, ...args] = process.argv.slice(2);
const bytes = (text) => Uint8Array.from(Buffer.from(text, 'hex'));
const hex = (value) => Buffer.from(value).toString('hex');

if (operation === 'keygen') {
  const { publicKey, secretKey } = ml_kem768.keygen(bytes(args[0]));
  console.log(hex(publicKey));
  console.log(hex(secretKey));
} else if (operation === 'encapsulate') {
  const { cipherText, sharedSecret } = ml_kem768.encapsulate(bytes(args[0]), args[1] ? bytes(args[1]) : undefined);
  console.log(hex(cipherText));
  console.log(hex(sharedSecret));
} else if (operation === 'decapsulate') {
  console.log(hex(ml_kem768.decapsulate(bytes(args[1]), bytes(args[0]))));
} else {
  console.error(`unknown operation ${operation}`);
  process.exit(2);
}
