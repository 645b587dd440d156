import { QueryClientProvider, type QueryClient } from '@tanstack/react-query';
import type { ReactNode } from 'react';

import { createAppQueryClient } from '../data/query_client';

// Renders `ui` with a fresh answer cache of its own, as main.tsx gives the page one.
export function withData(ui: ReactNode, client: QueryClient = createAppQueryClient()) {
  return <QueryClientProvider client={client}>{ui}</QueryClientProvider>;
}
