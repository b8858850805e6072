// Serves a built page from 127.0.0.1 on a free port and drives it in Debian's Chromium
// through playwright-core. Used by the page's browser tests and its benchmark.
import { mkdtempSync, readFileSync, rmSync, statSync } from 'node:fs';
import http from 'node:http';
import os from 'node:os';
import path from 'node:path';
import { chromium } from 'playwright-core';

const CONTENT_TYPES = {
  '.html': 'text/html',
  '.js': 'text/javascript',
  '.css': 'text/css',
  '.png': 'image/png',
};

// The page is a single page: any path that names no file is answered with the index page.
export async function servePage(distDir) {
  const server = http.createServer((request, response) => {
    const requested = decodeURIComponent(new URL(request.url, 'http://127.0.0.1').pathname);
    let file = path.join(distDir, path.normalize(requested));
    if (!file.startsWith(distDir) || !statSync(file, { throwIfNoEntry: false })?.isFile()) {
      file = path.join(distDir, 'index.html');
    }
    response.writeHead(200, { 'Content-Type': CONTENT_TYPES[path.extname(file)] ?? 'application/octet-stream' });
    response.end(readFileSync(file));
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  const origin = `http://127.0.0.1:${server.address().port}`;
  return { origin, url: `${origin}/index.html`, close: () => new Promise((resolve) => server.close(resolve)) };
}

// Without the background-networking flags Chromium keeps trying hosts this machine cannot
// reach; every run gets a fresh profile.
export async function launchChromium() {
  const profile = mkdtempSync(path.join(os.tmpdir(), 'kestrune-chromium-'));
  const context = await chromium.launchPersistentContext(profile, {
    executablePath: process.env.KESTRUNE_CHROMIUM ?? '/usr/bin/chromium',
    headless: true,
    viewport: { width: 1280, height: 860 },
    acceptDownloads: true,
    args: [
      '--headless',
      '--no-sandbox',
      '--disable-gpu',
      '--disable-quic',
      '--no-first-run',
      '--disable-background-networking',
      '--disable-component-update',
      '--disable-sync',
    ],
  });
  return {
    context,
    async close() {
      await context.close();
      rmSync(profile, { recursive: true, force: true });
    },
  };
}
