import { app, type DeviceInfo } from '../bridge/app';

export const DEVICE_DEFAULTS: DeviceInfo = { mac: '', serial: '', platform: 'darwin', hostname: 'unknown' };
export const DEVICE_INFO_LIMIT_MS = 3000;

type DeviceQueries = { [K in keyof DeviceInfo]: () => Promise<string> };

const applicationQueries: DeviceQueries = {
  mac: app.GetDeviceMAC,
  serial: app.GetDeviceSerial,
  platform: app.GetDevicePlatform,
  hostname: app.GetDeviceHostname,
};

// The four lookups run together; a failed one gives its default, and when all of them
// together take longer than the limit every value is the default.
export async function collectDeviceInfo(
  queries: DeviceQueries = applicationQueries,
  limitMs: number = DEVICE_INFO_LIMIT_MS,
): Promise<DeviceInfo> {
  const fields = Object.keys(DEVICE_DEFAULTS) as (keyof DeviceInfo)[];
  const lookups = Promise.all(
    fields.map((field) =>
      queries[field]().then(
        (value) => (typeof value === 'string' ? value : DEVICE_DEFAULTS[field]),
        () => DEVICE_DEFAULTS[field],
      ),
    ),
  ).then((values) => Object.fromEntries(fields.map((field, i) => [field, values[i]])) as unknown as DeviceInfo);
  let timer: ReturnType<typeof setTimeout> | undefined;
  const limit = new Promise<DeviceInfo>((resolve) => {
    timer = setTimeout(() => resolve({ ...DEVICE_DEFAULTS }), limitMs);
  });
  try {
    return await Promise.race([lookups, limit]);
  } finally {
    clearTimeout(timer);
  }
}
