import { StrictMode } from 'react';
import { createRoot } from 'react-dom/client';
import { QueryClientProvider } from '@tanstack/react-query';
import '@fortawesome/fontawesome-svg-core/styles.css';
import { config as iconConfig } from '@fortawesome/fontawesome-svg-core';
import { bridge } from './bridge/invoke';
import { createAppQueryClient } from './data/query_client';
import { browserStartupEnvironment, prepareFreshPage } from './startup';
import { Root } from './ui/Root';
import './styles.css';

// The icon styles are part of app.css; nothing is injected at run time.
iconConfig.autoAddCss = false;

function start() {
  // Pick the transport while the bridge token is still in the address, then take it out of sight.
  bridge();
  if (window.location.hash.includes('token=')) {
    window.history.replaceState(null, '', window.location.pathname + window.location.search);
  }
  createRoot(document.getElementById('root')!).render(
    <StrictMode>
      <QueryClientProvider client={createAppQueryClient()}>
        <Root />
      </QueryClientProvider>
    </StrictMode>,
  );
}

// The page's security policy allows no inline script, so the start-up checks run here, first.
if (prepareFreshPage(browserStartupEnvironment())) start();
