// A small WebDriver client (W3C protocol over HTTP) for WebKitWebDriver attached to the
// desktop program's own window: find elements, click, type, read text, run scripts.
import { sleep } from '../../../../tests/e2e/lib/harness.mjs';

const ELEMENT_KEY = 'element-6066-11e4-a52e-4f866cda8d85';

export class WebDriverError extends Error {}

export class WebDriverSession {
  static async create(serverUrl) {
    const reply = await request(`${serverUrl}/session`, 'POST', { capabilities: {} });
    return new WebDriverSession(serverUrl, reply.sessionId);
  }

  constructor(serverUrl, sessionId) {
    this.base = `${serverUrl}/session/${sessionId}`;
  }

  command(method, path, body) {
    return request(`${this.base}${path}`, method, body);
  }

  url() {
    return this.command('GET', '/url');
  }

  script(source, ...args) {
    return this.command('POST', '/execute/sync', { script: source, args });
  }

  bodyText() {
    return this.script('return document.body.innerText');
  }

  // Polls `check` (an async function) until it yields a truthy value.
  async until(description, check, timeoutMs = 30000) {
    const deadline = Date.now() + timeoutMs;
    let last;
    for (;;) {
      try {
        const value = await check();
        if (value) return value;
      } catch (error) {
        last = error;
      }
      if (Date.now() > deadline) {
        const text = await this.bodyText().catch(() => '(page text unavailable)');
        throw new Error(`${description}: not within ${timeoutMs} ms${last ? ` (${last.message})` : ''}; page:\n${text}`);
      }
      await sleep(100);
    }
  }

  waitForText(text, timeoutMs) {
    return this.until(`text "${text}"`, async () => (await this.bodyText()).includes(text), timeoutMs);
  }

  async find(using, value) {
    const found = await this.command('POST', '/elements', { using, value });
    return found.map((element) => new Element(this, element[ELEMENT_KEY] ?? Object.values(element)[0]));
  }

  // The one element matching a CSS selector, waited for.
  css(selector, timeoutMs) {
    return this.until(`element ${selector}`, async () => (await this.find('css selector', selector))[0], timeoutMs);
  }

  // The enabled button whose text is `label`, waited for.
  button(label, timeoutMs) {
    const xpath = `//button[normalize-space()=${JSON.stringify(label)} and not(@disabled)]`;
    return this.until(`button "${label}"`, async () => (await this.find('xpath', xpath))[0], timeoutMs);
  }

  async clickButton(label, timeoutMs) {
    await (await this.button(label, timeoutMs)).click();
  }

  async typeInto(selector, text) {
    await (await this.css(selector)).type(text);
  }
}

class Element {
  constructor(session, id) {
    this.session = session;
    this.id = id;
  }

  click() {
    return this.session.command('POST', `/element/${this.id}/click`, {});
  }

  type(text) {
    return this.session.command('POST', `/element/${this.id}/value`, { text });
  }
}

async function request(url, method, body) {
  const response = await fetch(url, {
    method,
    headers: { 'content-type': 'application/json' },
    body: body === undefined ? undefined : JSON.stringify(body),
  });
  const reply = await response.json();
  if (!response.ok) {
    throw new WebDriverError(`${method} ${url}: ${reply.value?.error}: ${reply.value?.message}`);
  }
  return reply.value;
}
