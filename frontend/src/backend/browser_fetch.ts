import type { FetchFn } from './request';

export const browserFetch: FetchFn = (input, init) => fetch(input, init);
