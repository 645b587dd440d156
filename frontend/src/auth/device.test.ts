import { describe, expect, it } from 'vitest';
import { DEVICE_DEFAULTS, collectDeviceInfo } from './device';

const answer = (value: string) => () => Promise.resolve(value);
const fail = () => Promise.reject(new Error('Operation GetDeviceMAC is not available'));
const never = () => new Promise<string>(() => {});

describe('collectDeviceInfo', () => {
  it.each([
    [
      'all answer',
      { mac: answer('aa:bb'), serial: answer('SN1'), platform: answer('linux'), hostname: answer('box') },
      { mac: 'aa:bb', serial: 'SN1', platform: 'linux', hostname: 'box' },
    ],
    [
      'failed lookups take their defaults',
      { mac: fail, serial: answer('SN1'), platform: fail, hostname: fail },
      { mac: '', serial: 'SN1', platform: 'darwin', hostname: 'unknown' },
    ],
    [
      'one lookup too slow: every value is the default',
      { mac: answer('aa:bb'), serial: answer('SN1'), platform: answer('linux'), hostname: never },
      DEVICE_DEFAULTS,
    ],
  ])('%s', async (_name, queries, expected) => {
    await expect(collectDeviceInfo(queries, 30)).resolves.toEqual(expected);
  });
});
