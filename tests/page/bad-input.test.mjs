// Input the page must survive: paths that hold no audio, and file names that look like markup,
// reorder text or run on for 200 characters.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import test from 'node:test';
import { HOSTILE_NAMES, writeAudio } from './support/audio.mjs';
import { byTestId, eventually, importPaths, nativeState, rows, testId, waitIdle, waitReady } from './support/browser.mjs';
import { startSession } from './support/session.mjs';

const escapeRegExp = (text) => text.replace(/[.*+?^${}()|[\]\\]/g, '\\$&');
const IDLE_STATUS = /^(Drop audio to start|拖入素材开始)$/;

test('paths without audio say so and add nothing', { timeout: 120000 }, async (t) => {
  const s = await startSession(t);
  const noAudio = path.join(s.media, 'Paperwork');
  fs.mkdirSync(noAudio);
  fs.writeFileSync(path.join(noAudio, 'track sheet.txt'), 'Kick, Snare, Bass\n');
  fs.writeFileSync(path.join(noAudio, 'fake.wav'), 'RIFF? no, just text pretending to be a wave file\n');
  const cases = [
    { what: 'a path that does not exist', input: path.join(s.media, 'Nowhere', 'Take 1.wav') },
    { what: 'a folder with no audio', input: noAudio },
    { what: 'a single file that is not audio', input: path.join(noAudio, 'track sheet.txt') },
  ];
  const { page, problems } = await s.open({ width: 1120, height: 710 });
  for (const c of cases) {
    // A fresh page, so a message left from the previous case cannot answer for this one.
    await page.reload({ waitUntil: 'domcontentloaded' });
    await waitReady(page);
    await importPaths(page, c.input);
    // Said in the status band: the status line itself at warning or error level, or an alert
    // shown in the band.
    const told = await eventually(async () => {
      const status = testId(page, 'status-text');
      const statusText = (await status.textContent()).trim();
      if (!IDLE_STATUS.test(statusText) && /^(warning|error)$/.test(await status.getAttribute('data-level'))) return statusText;
      for (const alert of await page.getByRole('alert').all()) {
        const box = await alert.boundingBox();
        const text = (await alert.textContent()).trim();
        if (box && text && box.y >= 710 - 32 - 0.5 && box.y + box.height <= 710 + 0.5) return text;
      }
      return false;
    }, { timeout: 10000, message: `the status band to tell about ${c.what}` });
    t.diagnostic(`${c.what}: "${told}"`);
    await waitIdle(page, { message: `the import of ${c.what}` });
    assert.equal((await rows(page)).length, 0, `${c.what}: no rows`);
    assert.equal((await nativeState(page)).entries.length, 0, `${c.what}: the batch stays empty`);
    assert.ok(await testId(page, 'empty-state').isVisible(), `${c.what}: the drop target stays`);
  }
  assert.deepEqual(problems.pageErrors, [], 'no script errors');
});

test('hostile file names are shown as text', { timeout: 120000 }, async (t) => {
  const s = await startSession(t);
  const folder = path.join(s.media, 'Odd names');
  for (const name of HOSTILE_NAMES) writeAudio(path.join(folder, name), { signal: 'sine', frequency: 330, peakDb: -18, seconds: 3 });
  writeAudio(path.join(folder, 'Plain.wav'), { signal: 'sine', frequency: 220, peakDb: -18, seconds: 3 });
  const names = [...HOSTILE_NAMES, 'Plain.wav'];

  const { page, problems } = await s.open({ width: 1120, height: 710 });
  // Record any markup the page might create from a name, from the first row on.
  await page.evaluate(() => {
    window.__injected = [];
    new MutationObserver((records) => {
      for (const record of records) for (const node of record.addedNodes) {
        if (node.nodeType !== 1) continue;
        for (const el of [node, ...node.querySelectorAll('*')]) {
          if (el.tagName === 'IMG' || el.hasAttribute('onerror')) window.__injected.push(el.outerHTML.slice(0, 120));
        }
      }
    }).observe(document.documentElement, { subtree: true, childList: true });
  });
  await importPaths(page, folder);
  await eventually(async () => {
    const shown = await rows(page);
    return shown.length === names.length && shown.every((r) => r.status === 'analyzed');
  }, { timeout: 60000, message: `${names.length} analysed rows` });
  await waitIdle(page);

  const rowBox = await page.locator(byTestId('entry-row')).first().boundingBox();
  for (const name of names) {
    // Directional overrides may be shown as a visible marker (so they cannot disguise the rest of the
    // name); every other character is shown as it is.
    const marked = name.replace(/[\u202A-\u202E\u2066-\u2069]/g, (c) => `[U+${c.codePointAt(0).toString(16).toUpperCase()}]`);
    const row = page.locator(byTestId('entry-row')).filter({
      has: page.locator(byTestId('entry-name')).filter({ hasText: new RegExp(`^(${escapeRegExp(name)}|${escapeRegExp(marked)})$`) }),
    });
    assert.equal(await row.count(), 1, `one row shows ${JSON.stringify(name)} as its text`);
    const cell = row.locator(byTestId('entry-name'));
    assert.ok([name, marked].includes((await cell.textContent()).trim()), 'the name cell holds the file name and nothing else');
    // Ellipsised, not cut or spilled: the full name in a tooltip and the cell inside its row.
    const titles = await cell.evaluate((el) => [el, ...el.querySelectorAll('*'), el.parentElement].map((e) => e?.getAttribute('title')).filter(Boolean));
    assert.ok(titles.includes(name) || titles.includes(marked), `the full name ${JSON.stringify(name.slice(0, 40))}… in a tooltip (titles: ${JSON.stringify(titles)})`);
    const box = await cell.boundingBox();
    assert.ok(box && box.x + box.width <= rowBox.x + rowBox.width + 0.5, `the name cell stays inside its row (${JSON.stringify(box)})`);
  }
  const longCell = page.locator(byTestId('entry-name')).getByText(HOSTILE_NAMES[2], { exact: true });
  const overflow = await longCell.evaluate((el) => ({ scroll: el.scrollWidth, client: el.clientWidth, textOverflow: getComputedStyle(el).textOverflow }));
  assert.ok(overflow.scroll <= overflow.client || overflow.textOverflow === 'ellipsis', `the 200-character name is ellipsised: ${JSON.stringify(overflow)}`);

  assert.equal(await page.locator(`${byTestId('batch-list')} img`).count(), 0, 'no <img> in the list');
  assert.equal(await page.locator('[onerror]').count(), 0, 'no element with an onerror handler anywhere');
  assert.deepEqual(await page.evaluate(() => window.__injected), [], 'no image or handler was ever added');
  assert.deepEqual(problems.dialogs, [], 'no dialog opened');
  assert.deepEqual(problems.pageErrors, [], 'no script errors');
});
