// The page's import rule, checked by `npm test` and the ctest ui_lint: imports flow
// app -> features -> shared code (components, hooks, lib, testing), never back, and no
// feature imports another; what two features both need moves down into the shared code.
import fs from 'node:fs';
import importPlugin from 'eslint-plugin-import';

const features = fs
  .readdirSync(new URL('./src/features', import.meta.url), { withFileTypes: true })
  .filter((entry) => entry.isDirectory())
  .map((entry) => entry.name);

const shared = ['./src/components', './src/hooks', './src/lib', './src/testing'];

export default [
  {
    files: ['src/**/*.{js,jsx}'],
    plugins: { import: importPlugin },
    languageOptions: {
      ecmaVersion: 'latest',
      sourceType: 'module',
      parserOptions: { ecmaFeatures: { jsx: true } },
    },
    settings: { 'import/resolver': { node: { extensions: ['.js', '.jsx'] } } },
    rules: {
      'import/no-restricted-paths': [
        'error',
        {
          zones: [
            ...features.map((name) => ({
              target: `./src/features/${name}`,
              from: './src/features',
              except: [`./${name}`],
              message: 'a feature imports no other feature: move what both need into components, hooks or lib',
            })),
            {
              target: './src/features',
              from: './src/app',
              message: 'features are used by the app, never the other way round',
            },
            {
              target: shared,
              from: ['./src/features', './src/app'],
              message: 'shared code imports neither features nor the app',
            },
          ],
        },
      ],
      // The rule above sees only the imports it can resolve: a relative import that resolves
      // to nothing would slip past it. A worker import carries Vite's query, which the
      // resolver does not know; the build resolves it.
      'import/no-unresolved': ['error', { ignore: ['^[^.]', '\\?worker&inline$'] }],
    },
  },
];
