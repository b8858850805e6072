// One page session for the browser tests: the real kestrune-delegate of this build on the
// port the page always uses, the built page served from 127.0.0.1 (an origin the service is
// told to allow), and a fresh Chromium profile. Screenshots of each screen are kept.
import { mkdirSync } from 'node:fs';
import path from 'node:path';
import { Delegate, removeDir, tempDir, waitUntilPortFree } from '../../../tests/e2e/lib/harness.mjs';
import { launchChromium, servePage } from './browser.mjs';

export const PAGE_PORT = 47021;
export const distDir = path.resolve(process.env.KESTRUNE_UI_DIST_DIR ?? path.join(import.meta.dirname, '../../../build/debug/ui/dist'));
export const artifactsDir = path.resolve(process.env.KESTRUNE_E2E_ARTIFACTS ?? path.join(import.meta.dirname, '../../test-results'));

export class PageSession {
  // What was started before a step failed is stopped again: a page server left listening
  // would keep the test process alive until its time limit.
  static async start({ node, name }) {
    const session = new PageSession(name);
    try {
      session.site = await servePage(distDir);
      session.delegateDir = tempDir('page-delegate');
      await session.startDelegate(node);
      session.browser = await launchChromium();
      session.page = await session.browser.context.newPage();
      session.page.setDefaultTimeout(60000);
      return session;
    } catch (error) {
      await session.dispose();
      throw error;
    }
  }

  constructor(name) {
    this.name = name;
    this.shots = 0;
    mkdirSync(artifactsDir, { recursive: true });
  }

  async startDelegate(node) {
    // Another run (or a Kestrune started by hand) may still hold the page's port for a moment.
    await waitUntilPortFree(PAGE_PORT);
    this.delegate = await new Delegate({
      node,
      dataDir: this.delegateDir,
      port: PAGE_PORT,
      allowedOrigins: this.site.origin,
    }).start();
    return this.delegate;
  }

  async open() {
    await this.page.goto(this.site.url);
  }

  async shot(label) {
    this.shots += 1;
    const file = path.join(artifactsDir, `${this.name}-${String(this.shots).padStart(2, '0')}-${label}.png`);
    await this.page.screenshot({ path: file, fullPage: true });
  }

  async dispose() {
    await this.browser?.close();
    await this.site?.close();
    if (this.delegate) await this.delegate.dispose();
    else if (this.delegateDir) removeDir(this.delegateDir);
  }
}
