import type { ServerView } from '../bridge/app';

// A server entry as the application's list gives it.
export type ServerEntry = ServerView;

// What a latency measurement reports of an entry.
export type MeasuredServer = Partial<Pick<ServerView, 'address' | 'url' | 'latency' | 'is_available'>>;
