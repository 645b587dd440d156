// The page's lint: typescript-eslint with type information for every .ts and .tsx file, the
// rules of hooks (with the React compiler's checks), and React's own rules for JSX. `npm run lint`
// allows no warning, so every rule here either holds or fails the run.
import js from '@eslint/js';
import react from 'eslint-plugin-react';
import reactHooks from 'eslint-plugin-react-hooks';
import globals from 'globals';
import tseslint from 'typescript-eslint';

export default tseslint.config(
  { ignores: ['dist/', 'node_modules/'] },
  {
    files: ['**/*.{ts,tsx}'],
    extends: [
      js.configs.recommended,
      tseslint.configs.recommendedTypeChecked,
      react.configs.flat.recommended,
      react.configs.flat['jsx-runtime'],
      reactHooks.configs.flat.recommended,
    ],
    languageOptions: {
      parserOptions: { projectService: true, tsconfigRootDir: import.meta.dirname },
      globals: globals.browser,
    },
    settings: { react: { version: 'detect' } },
    rules: {
      // Numbers and booleans in texts are the page's everyday formatting.
      '@typescript-eslint/restrict-template-expressions': ['error', { allowNumber: true, allowBoolean: true }],
      // Quotation marks and apostrophes belong to the page's texts; only what JSX could misread is refused.
      'react/no-unescaped-entities': ['error', { forbid: ['>', '}'] }],
    },
  },
  {
    // Fakes stand in for asynchronous interfaces without awaiting anything, and expect() takes a
    // mock's method as it is.
    files: ['**/*.test.{ts,tsx}', 'src/test_support/**'],
    rules: {
      '@typescript-eslint/require-await': 'off',
      '@typescript-eslint/unbound-method': 'off',
    },
  },
  {
    files: ['eslint.config.js'],
    extends: [js.configs.recommended],
    languageOptions: { globals: globals.node },
  },
);
