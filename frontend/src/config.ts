// Build settings: a development build points at the local development back end.
export const DEFAULT_BACKEND_URL: string = import.meta.env.VITE_BACKEND_URL || 'http://127.0.0.1:8080';

// The camouflage server name used when a server entry names none.
export const DEFAULT_SERVER_NAME: string = import.meta.env.VITE_DEFAULT_SERVER_NAME || 'www.google.com';
