import { fileURLToPath } from 'node:url';
import { defineConfig } from 'vite';
import react from '@vitejs/plugin-react';

// The desktop program embeds the build output file by file and serves it under these
// names, so the bundle always writes exactly them (the logo comes from public/).
const SCRIPT = 'assets/index-D7qeRIPy.js';
const BRIDGE_CHUNK = 'assets/core-DV6XEvTN.js';
const STYLESHEET = 'assets/index-BeN1aBEP.css';
const SHIPPED = [SCRIPT, BRIDGE_CHUNK, STYLESHEET, 'index.html'];

function onlyShippedFiles() {
  return {
    name: 'kestrune-only-shipped-files',
    apply: 'build',
    writeBundle(_options, bundle) {
      const written = Object.keys(bundle).sort();
      const expected = [...SHIPPED].sort();
      if (written.join('\n') !== expected.join('\n')) {
        this.error(`the page build must write exactly ${expected.join(', ')}; it wrote ${written.join(', ')}`);
      }
    },
  };
}

// What the built page may load. No picture, style, font or frame comes from another origin,
// so nothing drawn (a post's image, an address in any element) makes the page contact a
// server the reader did not choose; a post's picture is fetched by the page's own script
// only on the reader's click and drawn from a blob address. WebSockets go to loopback alone:
// the delegate service's port, or the one a test of the desktop window listens on in its
// place; the post-body parser runs on a worker from a blob address.
// The development server keeps its own inline scripts, so only the build carries it.
export const CONTENT_POLICY = [
  "default-src 'self'",
  "script-src 'self'",
  "style-src 'self'",
  "img-src 'self' data: blob:",
  "font-src 'self'",
  "connect-src 'self' ws://127.0.0.1:* http: https:",
  'worker-src blob:',
  'child-src blob:',
  "frame-src 'none'",
  "object-src 'none'",
  "base-uri 'none'",
  "form-action 'none'",
].join('; ');

function contentPolicy() {
  return {
    name: 'kestrune-content-policy',
    apply: 'build',
    transformIndexHtml: () => [
      { tag: 'meta', attrs: { 'http-equiv': 'Content-Security-Policy', content: CONTENT_POLICY }, injectTo: 'head-prepend' },
    ],
  };
}

// A worker has no document, and the browser build of micromark's decoder of named character
// references decodes through one; the parse worker takes the package's table-driven build,
// which decodes the same names to the same text.
function tableCharacterReferences() {
  const tableBuild = fileURLToPath(import.meta.resolve('decode-named-character-reference'));
  return {
    name: 'kestrune-table-character-references',
    enforce: 'pre',
    resolveId: (source) => (source === 'decode-named-character-reference' ? tableBuild : null),
  };
}

export default defineConfig({
  base: './',
  plugins: [react(), contentPolicy(), onlyShippedFiles()],
  worker: { plugins: () => [tableCharacterReferences()] },
  build: {
    outDir: 'dist',
    emptyOutDir: true,
    assetsInlineLimit: 0,
    // The page is one script by design (it carries the parse worker's code inside it too).
    chunkSizeWarningLimit: 1000,
    // A minifier aimed at today's browsers alone would fold Tailwind's reset (its full font
    // stack, the prefixed selection rule) into shorter forms; these targets keep it as written.
    cssTarget: ['chrome107', 'edge107', 'firefox60', 'safari16'],
    rollupOptions: {
      output: {
        entryFileNames: SCRIPT,
        chunkFileNames: (chunk) => (chunk.name === 'core' ? BRIDGE_CHUNK : 'assets/[name]-[hash].js'),
        assetFileNames: (asset) =>
          asset.names.some((name) => name.endsWith('.css')) ? STYLESHEET : 'assets/[name]-[hash][extname]',
      },
    },
  },
  test: {
    environment: 'jsdom',
    setupFiles: ['./src/testing/setup.js'],
    include: ['src/**/*.test.{js,jsx}', 'packages/**/*.test.js'],
    restoreMocks: true,
    // The parity and growth tests render thousands of generated bodies: on a two-core machine
    // that also runs the other test programs they take far longer than on a quiet one.
    testTimeout: 120000,
  },
});
