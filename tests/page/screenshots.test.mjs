// Pictures of the page for people to judge (not compared pixel by pixel): both themes, both
// languages, empty and full, at the opening size, a large window and the design size; the delivery
// preset menu open; a batch measured in loudness with the selected entry's details. Each picture
// is also checked for what must hold at every size: nothing wider than the window, the header and
// status bands in place, the actions on screen.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import test from 'node:test';
import { SESSION_FILES, writeSession } from './support/audio.mjs';
import { eventually, importPaths, nativeState, rowById, rows, testId, waitIdle, byTestId } from './support/browser.mjs';
import { startSession } from './support/session.mjs';

const SIZES = [[672, 426], [1440, 900]];
const THEMES = ['light', 'dark'];
const LANGUAGES = ['zh', 'en'];

function screenshotDir() {
  const dir = process.env.SCREENSHOT_DIR;
  if (!dir) throw new Error('SCREENSHOT_DIR must name the folder for the pictures');
  fs.mkdirSync(dir, { recursive: true });
  return dir;
}

async function choose(page, theme, language) {
  const state = await nativeState(page);
  if (state.settings.uiTheme === theme && state.settings.uiLanguage === language) return;
  await testId(page, 'open-settings').click();
  await testId(page, 'settings-drawer').waitFor({ state: 'visible', timeout: 5000 });
  await testId(page, `theme-${theme}`).click();
  await testId(page, `lang-${language}`).click();
  await eventually(async () => {
    const now = (await nativeState(page)).settings;
    return now.uiTheme === theme && now.uiLanguage === language
      && (await page.evaluate(() => document.documentElement.getAttribute('data-theme'))) === theme;
  }, { timeout: 5000, message: `${theme} / ${language}` });
  await testId(page, 'settings-close').click();
  await testId(page, 'settings-drawer').waitFor({ state: 'hidden', timeout: 5000 });
}

async function shoot(page, dir, name, [width, height]) {
  await page.setViewportSize({ width, height });
  // Let layout settle after the resize (no animation runs while idle).
  await page.waitForTimeout(300);
  const file = path.join(dir, `${name}-${width}x${height}.png`);
  await page.screenshot({ path: file });
  assert.ok(fs.statSync(file).size > 5000, `${file} holds a picture`);

  const layout = await page.evaluate(() => {
    const box = (id) => document.querySelector(`[data-testid="${id}"]`)?.getBoundingClientRect().toJSON() ?? null;
    return {
      scrollWidth: document.documentElement.scrollWidth,
      innerWidth: window.innerWidth,
      innerHeight: window.innerHeight,
      preview: box('action-preview'),
      exportAction: box('action-export'),
      status: box('status-text'),
    };
  });
  const where = `${name} at ${width}×${height}`;
  assert.ok(layout.scrollWidth <= layout.innerWidth, `${where}: nothing wider than the window (${layout.scrollWidth} > ${layout.innerWidth})`);
  for (const [label, b] of [['preview action', layout.preview], ['export action', layout.exportAction]]) {
    assert.ok(b && b.width > 0 && b.top >= 0 && b.bottom <= 72 && b.right <= width, `${where}: the ${label} sits in the 72 px header (${JSON.stringify(b)})`);
  }
  assert.ok(layout.status && layout.status.top >= height - 32 - 0.5 && layout.status.bottom <= height + 0.5,
    `${where}: the status text sits in the bottom 32 px (${JSON.stringify(layout.status)})`);

  // A narrow header takes two rows and breaks before the gain mode in every language; a wide one
  // keeps everything on one row.
  const rowsOf = await page.evaluate(() => {
    const box = (id) => document.querySelector(`[data-testid="${id}"]`).getBoundingClientRect();
    return { target: box('target-mode-rms').toJSON(), gain: box('gain-mode-track').toJSON() };
  });
  if (width <= 940) assert.ok(rowsOf.gain.top >= rowsOf.target.bottom, `${where}: the gain mode starts the second header row (${JSON.stringify(rowsOf)})`);
  else assert.ok(Math.abs(rowsOf.gain.top - rowsOf.target.top) < 4, `${where}: the header is one row (${JSON.stringify(rowsOf)})`);

  // Scrolled to the end, the last row shows whole above the audition strip.
  const end = await page.evaluate(async () => {
    const list = document.querySelector('[data-testid="batch-list"]');
    if (!list) return null;
    const before = list.scrollTop;
    list.scrollTop = list.scrollHeight;
    await new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve)));
    const rowsShown = [...list.querySelectorAll('[data-testid="entry-row"], [data-testid="group-row"]')].map((el) => el.getBoundingClientRect());
    const lastBottom = Math.max(...rowsShown.map((r) => r.bottom));
    const result = { listBottom: list.getBoundingClientRect().bottom, lastBottom,
      auditionTop: document.querySelector('[data-testid="audition"]')?.getBoundingClientRect().top ?? null };
    list.scrollTop = before;
    return result;
  });
  if (end) {
    assert.ok(end.lastBottom <= end.listBottom + 0.5, `${where}: the last row scrolls fully into view (${JSON.stringify(end)})`);
    if (end.auditionTop !== null) assert.ok(end.lastBottom <= end.auditionTop + 0.5, `${where}: the last row clears the audition strip (${JSON.stringify(end)})`);
  }
  return file;
}

test('screenshots: themes × languages × empty and full × sizes', { timeout: 280000 }, async (t) => {
  const dir = screenshotDir();
  const s = await startSession(t);
  const { page, problems } = await s.open({ width: 1120, height: 710 });
  const written = [];

  for (const theme of THEMES) for (const language of LANGUAGES) {
    await choose(page, theme, language);
    for (const size of SIZES) written.push(await shoot(page, dir, `empty-${theme}-${language}`, size));
  }

  const session = path.join(s.media, 'Session');
  writeSession(session);
  await page.setViewportSize({ width: 1120, height: 710 });
  await importPaths(page, session);
  await eventually(async () => (await rows(page)).length === SESSION_FILES.length && (await nativeState(page)).entries.every((e) => e.status !== 'pending'),
    { timeout: 60000, message: 'the session analysed' });
  await waitIdle(page);
  // A selected entry fills the audition strip.
  const lead = (await nativeState(page)).entries.find((e) => e.relativePath === 'Lead.wav');
  await rowById(page, lead.id).locator(byTestId('entry-name')).click();

  // The small waveforms share one dB scale: Pad (peaks at -30 dBFS) is drawn clearly lower than
  // Room (peaks at -12 dBFS). Measured on the canvas pixels in the fill colour, down the middle.
  const fillHeight = async (rel) => {
    const entry = (await nativeState(page)).entries.find((e) => e.relativePath === rel);
    return rowById(page, entry.id).locator(byTestId('entry-waveform')).evaluate((canvas) => {
      const probe = document.createElement('canvas').getContext('2d');
      probe.fillStyle = getComputedStyle(canvas).getPropertyValue('--wave-fill').trim();
      probe.fillRect(0, 0, 1, 1);
      const fill = probe.getImageData(0, 0, 1, 1).data;
      const column = canvas.getContext('2d').getImageData(Math.floor(canvas.width / 2), 0, 1, canvas.height).data;
      let count = 0;
      for (let y = 0; y < canvas.height; ++y)
        if ([0, 1, 2, 3].every((c) => Math.abs(column[4 * y + c] - fill[c]) <= 8)) ++count;
      return count;
    });
  };
  const padHeight = await fillHeight('Pad.wav');
  const roomHeight = await fillHeight('Room.wav');
  t.diagnostic(`waveform fill heights: Pad ${padHeight} px, Room ${roomHeight} px`);
  assert.ok(padHeight > 0 && roomHeight > 0, `both waveforms drawn (Pad ${padHeight} px, Room ${roomHeight} px)`);
  assert.ok(padHeight < 0.45 * roomHeight, `the -30 dBFS file is drawn clearly lower than the -12 dBFS one (Pad ${padHeight} px, Room ${roomHeight} px)`);

  for (const theme of THEMES) for (const language of LANGUAGES) {
    await choose(page, theme, language);
    for (const size of SIZES) written.push(await shoot(page, dir, `full-${theme}-${language}`, size));
  }
  await choose(page, 'light', 'en');
  written.push(await shoot(page, dir, 'full-light-en', [1120, 710]));
  // The settings drawer over the full batch.
  await testId(page, 'open-settings').click();
  await testId(page, 'settings-drawer').waitFor({ state: 'visible', timeout: 5000 });
  await page.waitForTimeout(400);
  const drawerShot = path.join(dir, 'drawer-light-en-1120x710.png');
  await page.screenshot({ path: drawerShot });
  written.push(drawerShot);
  const drawer = await testId(page, 'settings-drawer').boundingBox();
  assert.ok(drawer && drawer.y >= 0 && drawer.y + drawer.height <= 710 + 0.5 && drawer.x + drawer.width <= 1120 + 0.5,
    `the drawer fits the window (${JSON.stringify(drawer)})`);

  // Every drawer control fits across the drawer at every size (the drawer scrolls down, never across),
  // and a choice list is as wide as its longest choice so none is cut.
  for (const [width, height] of [[1120, 710], [672, 426], [480, 304]]) {
    await page.setViewportSize({ width, height });
    await page.waitForTimeout(300);
    const fit = await page.evaluate(() => {
      const drawer = document.querySelector('[data-testid="settings-drawer"]');
      const box = drawer.getBoundingClientRect();
      const controls = [...drawer.querySelectorAll('button, input, select, textarea')].filter((el) => el.getClientRects().length > 0);
      const outside = controls.filter((el) => { const r = el.getBoundingClientRect(); return r.left < box.left - 0.5 || r.right > box.right + 0.5; })
        .map((el) => el.getAttribute('data-testid') || el.outerHTML.slice(0, 60));
      const cut = [...drawer.querySelectorAll('select')].filter((el) => {
        const longest = Math.max(...[...el.options].map((o) => o.text.length));
        const probe = document.createElement('select');
        probe.className = el.className;
        // Its natural width: no width limit, out of the flow.
        probe.style.maxWidth = 'none';
        probe.style.position = 'absolute';
        const option = document.createElement('option');
        option.text = [...el.options].find((o) => o.text.length === longest).text;
        probe.append(option);
        el.parentElement.append(probe);
        const needed = probe.getBoundingClientRect().width;
        probe.remove();
        return el.getBoundingClientRect().width + 0.5 < needed;
      }).map((el) => el.getAttribute('data-testid') || el.value);
      return { outside, cut, count: controls.length };
    });
    assert.ok(fit.count > 10, `the drawer's controls were found at ${width}×${height}`);
    assert.deepEqual(fit.outside, [], `drawer controls stand across the drawer's edge at ${width}×${height}`);
    assert.deepEqual(fit.cut, [], `drawer choice lists are cut at ${width}×${height}`);
  }

  await testId(page, 'settings-close').click();
  await testId(page, 'settings-drawer').waitFor({ state: 'hidden', timeout: 5000 });

  // The delivery preset menu open over the batch: whole inside the window, no name or value cut.
  for (const theme of THEMES) for (const language of LANGUAGES) {
    await choose(page, theme, language);
    for (const size of [...SIZES, [480, 304]]) {
      await page.setViewportSize({ width: size[0], height: size[1] });
      await page.waitForTimeout(300);
      await testId(page, 'delivery-presets').click();
      await testId(page, 'delivery-presets-menu').waitFor({ state: 'visible', timeout: 5000 });
      const where = `the preset menu (${theme}, ${language}) at ${size[0]}×${size[1]}`;
      const fit = await page.evaluate(() => {
        const menu = document.querySelector('[data-testid="delivery-presets-menu"]');
        const box = menu.getBoundingClientRect().toJSON();
        const cut = [...menu.querySelectorAll('.preset-name, .preset-value, .menu-note > div')]
          .filter((el) => el.scrollWidth > el.clientWidth + 0.5).map((el) => el.textContent);
        const items = menu.querySelectorAll('[data-testid="delivery-preset"]').length;
        return { box, cut, items, scrolls: menu.scrollHeight > menu.clientHeight + 0.5 };
      });
      assert.equal(fit.items, 5, where);
      assert.ok(fit.box.left >= 0 && fit.box.right <= size[0] + 0.5 && fit.box.top >= 0 && fit.box.bottom <= size[1] + 0.5,
        `${where}: inside the window (${JSON.stringify(fit.box)})`);
      assert.deepEqual(fit.cut, [], `${where}: texts cut`);
      if (size[0] > 480) {
        assert.ok(!fit.scrolls, `${where}: every preset shows without scrolling`);
        const file = path.join(dir, `presets-${theme}-${language}-${size[0]}x${size[1]}.png`);
        await page.screenshot({ path: file });
        written.push(file);
      }
      await page.keyboard.press('Escape');
      await testId(page, 'delivery-presets-menu').waitFor({ state: 'detached', timeout: 5000 });
    }
  }

  // A preset in loudness: the batch is measured again, the header names the preset, and the selected
  // entry's loudness details stand in the audition strip.
  await page.setViewportSize({ width: 1120, height: 710 });
  await testId(page, 'delivery-presets').click();
  await page.locator(`${byTestId('delivery-preset')}[data-preset="podcast"]`).click();
  await eventually(async () => {
    const state = await nativeState(page);
    return state.settings.deliveryPreset === 'podcast' && !state.busy
      && state.entries.every((e) => e.status !== 'pending' && e.status !== 'processing');
  }, { timeout: 60000, message: 'the batch measured again in loudness' });
  await waitIdle(page);
  await rowById(page, lead.id).locator(byTestId('entry-name')).click();
  for (const theme of THEMES) for (const language of LANGUAGES) {
    await choose(page, theme, language);
    for (const size of SIZES) {
      written.push(await shoot(page, dir, `loudness-${theme}-${language}`, size));
      const details = await testId(page, 'audition-details').evaluate((el) => ({
        shown: el.getClientRects().length > 0 ? el.querySelectorAll('.detail').length : 0,
        cut: [...el.querySelectorAll('dt, dd')].filter((d) => d.scrollWidth > d.clientWidth + 0.5).map((d) => d.textContent),
        box: el.getBoundingClientRect().toJSON(),
        strip: document.querySelector('[data-testid="audition"]').getBoundingClientRect().toJSON(),
      }));
      const where = `loudness details (${theme}, ${language}) at ${size[0]}×${size[1]}`;
      if (size[0] > 820) {
        assert.equal(details.shown, 3, `${where}: three lines in the audition strip`);
        assert.deepEqual(details.cut, [], `${where}: nothing cut`);
        assert.ok(details.box.top >= details.strip.top - 0.5 && details.box.bottom <= details.strip.bottom + 0.5,
          `${where}: inside the strip (${JSON.stringify(details)})`);
      } else {
        assert.equal(details.shown, 0, `${where}: a compact strip leaves them to the level's tooltip`);
      }
    }
  }

  t.diagnostic(`${written.length} pictures in ${dir}`);
  assert.equal(written.length, THEMES.length * LANGUAGES.length * SIZES.length * 4 + 2);
  assert.deepEqual(problems.pageErrors, [], 'no script errors');
});
