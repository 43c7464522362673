// Headless Chromium (the system's own, no downloaded browser) driven through playwright-core, and
// the few page helpers every test shares. Elements are found only by their data-testid hooks.
import fs from 'node:fs';
import path from 'node:path';
import { pathToFileURL } from 'node:url';

// The build installs playwright-core into its own tree and names that node_modules folder here; a
// plain `npm ci` beside the tests works as well.
async function loadPlaywright() {
  const installed = process.env.PAGE_E2E_NODE_MODULES;
  if (!installed) return import('playwright-core');
  return import(pathToFileURL(path.join(installed, 'playwright-core', 'index.mjs')).href);
}
const { chromium } = await loadPlaywright();

export const CHROMIUM = process.env.QUORVALE_CHROMIUM || '/usr/bin/chromium';

export async function launchBrowser() {
  if (!fs.existsSync(CHROMIUM)) throw new Error(`no Chromium at ${CHROMIUM}`);
  const args = ['--disable-gpu', '--disable-dev-shm-usage', '--no-first-run', '--no-default-browser-check',
    '--disable-background-networking', '--disable-extensions', '--autoplay-policy=no-user-gesture-required'];
  // Chromium refuses to run as root inside its sandbox.
  if (process.getuid && process.getuid() === 0) args.push('--no-sandbox');
  return chromium.launch({ executablePath: CHROMIUM, headless: true, args });
}

export const byTestId = (name) => `[data-testid="${name}"]`;

// A tab on the served page, watched for everything that must never happen: script errors, dialogs
// (a hostile name that ran as markup would open one), and failed requests.
export async function openApp(browser, url, { width = 1120, height = 710, colorScheme = 'light', context } = {}) {
  const ctx = context ?? (await browser.newContext({ viewport: { width, height }, colorScheme, deviceScaleFactor: 1 }));
  const page = await ctx.newPage();
  const problems = { pageErrors: [], dialogs: [], consoleErrors: [] };
  page.on('pageerror', (error) => problems.pageErrors.push(String(error)));
  page.on('console', (message) => { if (message.type() === 'error') problems.consoleErrors.push(message.text()); });
  page.on('dialog', async (dialog) => {
    problems.dialogs.push(`${dialog.type()}: ${dialog.message()}`);
    await dialog.dismiss().catch(() => {});
  });
  await page.goto(url, { waitUntil: 'domcontentloaded' });
  await waitReady(page);
  return { page, context: ctx, problems };
}

export async function waitReady(page, timeout = 30000) {
  await page.locator(`${byTestId('app')}[data-ready="true"]`).waitFor({ state: 'attached', timeout });
}

export function testId(page, name) {
  return page.locator(byTestId(name));
}

// Polls fn() until it answers something truthy; fails with the last answer and the message.
export async function eventually(fn, { timeout = 30000, interval = 100, message = 'condition' } = {}) {
  const deadline = Date.now() + timeout;
  let last;
  for (;;) {
    try {
      last = await fn();
      if (last) return last;
    } catch (error) {
      last = error;
    }
    if (Date.now() > deadline) throw new Error(`timed out after ${timeout} ms waiting for ${message}; last: ${last instanceof Error ? last.message : JSON.stringify(last)}`);
    await new Promise((resolve) => setTimeout(resolve, interval));
  }
}

// The native side's own state document, read through the page's API (the one the page renders).
export async function nativeState(page) {
  const text = await page.evaluate(() => window.__QUORVALE__.callNative('getAppState'));
  return JSON.parse(text);
}

// Levels shown on the page use the typographic minus; compare them as numbers.
export function parseDb(text) {
  const match = /([+\-\u2212]?\d+(?:\.\d+)?)/.exec(String(text).replace(/\u2212/g, '-'));
  return match ? Number(match[1]) : NaN;
}

// Waits until no job runs: the root says it is not busy, and the native side agrees.
export async function waitIdle(page, { timeout = 60000, message = 'the job to finish' } = {}) {
  await eventually(async () => {
    const busy = await testId(page, 'app').getAttribute('data-busy');
    if (busy !== 'false') return false;
    const state = await nativeState(page);
    return !state.busy;
  }, { timeout, message, interval: 200 });
}

export async function rows(page) {
  return page.locator(byTestId('entry-row')).evaluateAll((elements) => elements.map((row) => {
    const cell = (name) => row.querySelector(`[data-testid="${name}"]`);
    return {
      id: row.getAttribute('data-entry-id'),
      status: row.getAttribute('data-status'),
      selected: row.getAttribute('aria-selected') === 'true',
      name: cell('entry-name')?.textContent ?? null,
      verdict: cell('entry-verdict')?.textContent ?? null,
      gain: cell('entry-gain')?.textContent ?? null,
      offset: cell('entry-offset')?.textContent ?? null,
    };
  }));
}

export function rowById(page, id) {
  return page.locator(`${byTestId('entry-row')}[data-entry-id="${id}"]`);
}

export async function importPaths(page, text) {
  await testId(page, 'path-input').fill(text);
  await testId(page, 'path-import').click();
}
