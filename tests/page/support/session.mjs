// One test's world: a temporary folder (audio, private home), a running `quorvale-cli serve` and a
// headless browser. Everything is taken down after the test, whether it passed or not.
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { launchBrowser, openApp } from './browser.mjs';
import { startServe } from './serve.mjs';

export async function startSession(t) {
  const root = fs.mkdtempSync(path.join(os.tmpdir(), 'quorvale-page-'));
  const removeRoot = () => fs.rmSync(root, { recursive: true, force: true });
  process.once('exit', removeRoot);
  const home = path.join(root, 'home');
  fs.mkdirSync(home);
  const media = path.join(root, 'media');
  fs.mkdirSync(media);

  let serve = null;
  let browser = null;
  t.after(async () => {
    if (browser) await browser.close().catch(() => {});
    if (serve) await serve.stop();
    removeRoot();
    process.removeListener('exit', removeRoot);
  });

  serve = await startServe({ home });
  browser = await launchBrowser();
  return {
    root,
    home,
    media,
    serve,
    browser,
    url: serve.url,
    open: (options = {}) => openApp(browser, serve.url, options),
  };
}
