import { defineConfig } from 'vitest/config';
import react from '@vitejs/plugin-react';

// The desktop shell embeds exactly three files (index.html, app.js, app.css) and serves
// them from memory, so the build must not split code or emit any other asset.
export default defineConfig({
  plugins: [react()],
  base: '/',
  build: {
    outDir: 'dist',
    emptyOutDir: true,
    assetsDir: '',
    cssCodeSplit: false,
    modulePreload: false,
    // Fonts and images end up inside app.css / app.js as data URLs.
    assetsInlineLimit: Number.MAX_SAFE_INTEGER,
    rollupOptions: {
      output: {
        entryFileNames: 'app.js',
        chunkFileNames: 'app.js',
        assetFileNames: (asset) => (asset.names.some((n) => n.endsWith('.css')) ? 'app.css' : '[name][extname]'),
        inlineDynamicImports: true,
      },
    },
  },
  test: {
    include: ['src/**/*.test.ts', 'src/**/*.test.tsx'],
    environment: 'node',
    silent: 'passed-only',
  },
});
