import type { FetchFn } from '../backend/request';

export interface RecordedRequest {
  url: string;
  method: string;
  headers: Record<string, string>;
  body: string | undefined;
}

export interface FakeAnswer {
  status?: number;
  body?: unknown;
  contentType?: string;
}

function toResponse(answer: FakeAnswer): Response {
  const text = typeof answer.body === 'string' ? answer.body : JSON.stringify(answer.body ?? {});
  const contentType = answer.contentType ?? (typeof answer.body === 'string' ? 'text/plain' : 'application/json');
  return new Response(text, { status: answer.status ?? 200, headers: { 'Content-Type': contentType } });
}

// A fetch that answers each request from `answers` in turn (an Error is thrown instead of
// answering) and records what was asked.
export function fakeFetch(...answers: (FakeAnswer | Error)[]): FetchFn & { requests: RecordedRequest[] } {
  const requests: RecordedRequest[] = [];
  const fn = async (url: string, init?: RequestInit) => {
    requests.push({
      url,
      method: init?.method ?? 'GET',
      headers: { ...((init?.headers as Record<string, string>) ?? {}) },
      body: typeof init?.body === 'string' ? init.body : undefined,
    });
    const answer = answers.shift();
    if (!answer) throw new Error(`unexpected request to ${url}`);
    if (answer instanceof Error) throw answer;
    return toResponse(answer);
  };
  return Object.assign(fn, { requests });
}
