// In a real browser against the real native side: the delivery preset menu sets what it says it
// sets and names the preset the settings match; the keep-metadata switch; a measured entry's loudness
// details and the dual mono hint in its row.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import test from 'node:test';
import { writeAudio } from './support/audio.mjs';
import { byTestId, eventually, importPaths, nativeState, parseDb, rowById, testId, waitIdle } from './support/browser.mjs';
import { savedSettings } from './support/serve.mjs';
import { startSession } from './support/session.mjs';

// What a menu item shows, read as a user reads it.
async function menuItems(page) {
  return page.locator(byTestId('delivery-preset')).evaluateAll((items) => items.map((item) => ({
    id: item.getAttribute('data-preset'),
    level: item.querySelector('[data-testid="delivery-preset-level"]').textContent,
    ceiling: item.querySelector('[data-testid="delivery-preset-ceiling"]').textContent,
  })));
}

async function openMenu(page) {
  if ((await testId(page, 'delivery-presets').getAttribute('aria-expanded')) !== 'true') await testId(page, 'delivery-presets').click();
  await testId(page, 'delivery-presets-menu').waitFor({ state: 'visible', timeout: 5000 });
}

// One decimal and the typographic minus, as the page shows levels.
const shown = (value) => (value < 0 && Number(Math.abs(value).toFixed(1)) !== 0 ? '\u2212' : '') + Math.abs(value).toFixed(1);

test('delivery presets set what the menu says, and the header names the one that matches', { timeout: 120000 }, async (t) => {
  const s = await startSession(t);
  const { page, problems } = await s.open({ width: 1120, height: 710 });
  await page.evaluate(() => window.__QUORVALE__.callNative('setUiLanguage', 'en'));
  await eventually(async () => /Preview/.test(await testId(page, 'action-preview').textContent()), { message: 'English' });

  assert.equal((await nativeState(page)).settings.deliveryPreset, '', 'the defaults match no preset');
  assert.equal(await testId(page, 'delivery-presets').getAttribute('data-preset'), '');

  await openMenu(page);
  const items = await menuItems(page);
  assert.deepEqual(items.map((item) => item.id), ['ebu', 'atsc', 'streaming', 'podcast', 'audiobook']);
  for (const item of items) {
    await openMenu(page);
    await page.locator(`${byTestId('delivery-preset')}[data-preset="${item.id}"]`).click();
    const settings = await eventually(async () => {
      const now = (await nativeState(page)).settings;
      return now.deliveryPreset === item.id ? now : false;
    }, { timeout: 5000, message: `the ${item.id} preset applied` });
    // The values the menu showed are the values the native side set.
    const lufs = item.level.endsWith('LUFS');
    assert.equal(settings.targetMode, lufs ? 'lufs' : 'rms', item.id);
    assert.equal(lufs ? settings.targetLufs : settings.targetRmsDbfs, parseDb(item.level), `${item.id}: ${item.level}`);
    assert.equal(settings.peakCeilingDb, parseDb(item.ceiling), `${item.id}: ${item.ceiling}`);
    assert.equal(settings.useTruePeakForWarning, item.ceiling.endsWith('dBTP'), `${item.id}: ${item.ceiling}`);
    assert.equal(settings.enforcePeakCeiling, true, item.id);
    await eventually(async () => (await testId(page, 'delivery-presets').getAttribute('data-preset')) === item.id,
      { timeout: 5000, message: `the header naming ${item.id}` });
    assert.equal(parseDb(await testId(page, 'target-level').textContent()), parseDb(item.level), 'the header shows the new target');
    assert.equal(await testId(page, `target-mode-${settings.targetMode}`).getAttribute('aria-pressed'), 'true');
  }
  const saved = savedSettings(s.home);
  assert.equal(saved.targetMode, 'rms', `the last preset (audiobook) is saved: ${JSON.stringify(saved)}`);
  assert.equal(saved.peakCeilingDb, -3);

  // Afterwards they are ordinary settings: a new ceiling, and the header names no preset.
  await testId(page, 'open-settings').click();
  await testId(page, 'settings-drawer').waitFor({ state: 'visible', timeout: 5000 });
  await testId(page, 'setting-ceiling').fill('-2');
  await testId(page, 'setting-ceiling').press('Enter');
  await eventually(async () => (await nativeState(page)).settings.peakCeilingDb === -2, { timeout: 5000, message: 'the new ceiling' });
  await eventually(async () => (await testId(page, 'delivery-presets').getAttribute('data-preset')) === '',
    { timeout: 5000, message: 'no preset named' });
  assert.equal((await nativeState(page)).settings.targetRmsDbfs, -20, 'the rest stays as the preset set it');

  // The keep-metadata switch, bound to the native setting.
  const before = (await nativeState(page)).settings.keepMetadata;
  assert.equal(typeof before, 'boolean', 'the native side sends "keepMetadata"');
  const toggle = testId(page, 'setting-keep-metadata');
  assert.equal(await toggle.isChecked(), before);
  await toggle.click();
  await eventually(async () => (await nativeState(page)).settings.keepMetadata === !before, { timeout: 5000, message: 'keepMetadata switched' });
  await eventually(async () => (await toggle.isChecked()) === !before, { timeout: 5000, message: 'the switch follows' });
  assert.equal(savedSettings(s.home).keepMetadata, !before, 'saved');

  assert.deepEqual(problems.pageErrors, [], 'no script errors');
});

test('a measured entry shows its loudness details, and a dual mono file says so', { timeout: 120000 }, async (t) => {
  const s = await startSession(t);
  const { page, problems } = await s.open({ width: 1120, height: 710 });
  await page.evaluate(() => window.__QUORVALE__.callNative('setUiLanguage', 'en'));
  await eventually(async () => /Preview/.test(await testId(page, 'action-preview').textContent()), { message: 'English' });
  // Loudness mode through a preset, so the batch is measured once, in LUFS.
  await openMenu(page);
  await page.locator(`${byTestId('delivery-preset')}[data-preset="podcast"]`).click();
  await eventually(async () => (await nativeState(page)).settings.deliveryPreset === 'podcast', { message: 'podcast preset' });

  // A dual mono file: one tone copied to both channels. A stereo file: different signals per side.
  const folder = path.join(s.media, 'Takes');
  const mono = writeAudio(path.join(s.root, 'mono.wav'), { signal: 'pinknoise', peakDb: -12, channels: 1, seconds: 8 });
  fs.mkdirSync(folder, { recursive: true });
  execFileSync('sox', [mono, '-c', '2', path.join(folder, 'Dual.wav'), 'remix', '1', '1']);
  const left = writeAudio(path.join(s.root, 'left.wav'), { signal: 'sine', frequency: 440, peakDb: -18, channels: 1, seconds: 8 });
  const right = writeAudio(path.join(s.root, 'right.wav'), { signal: 'whitenoise', peakDb: -24, channels: 1, seconds: 8 });
  execFileSync('sox', ['-M', left, right, path.join(folder, 'Wide.wav')]);

  await importPaths(page, folder);
  const entries = await eventually(async () => {
    const state = await nativeState(page);
    return state.entries.length === 2 && state.entries.every((e) => e.status !== 'pending' && e.status !== 'processing') ? state.entries : false;
  }, { timeout: 60000, message: 'two analysed entries' });
  await waitIdle(page);
  const dual = entries.find((e) => e.filename === 'Dual.wav');
  const wide = entries.find((e) => e.filename === 'Wide.wav');
  assert.equal(dual.dualMono, true, 'the native side finds the dual mono file');
  assert.equal(wide.dualMono, false);

  // The hint sits in the dual mono file's row only, with its meaning in the tooltip.
  assert.equal(await rowById(page, dual.id).locator(byTestId('entry-dual-mono')).count(), 1);
  assert.equal(await rowById(page, wide.id).locator(byTestId('entry-dual-mono')).count(), 0);
  assert.equal(await rowById(page, dual.id).locator(byTestId('entry-dual-mono')).getAttribute('title'),
    'Dual mono: reads 3 dB above the same sound in mono');

  // The details: the numbers the native side measured, one decimal, in the level cell's tooltip and,
  // for the selected entry, in the audition strip.
  for (const e of [dual, wide]) {
    for (const key of ['loudnessRange', 'maxMomentaryLufs', 'maxShortTermLufs'])
      assert.equal(typeof e[key], 'number', `${e.filename} carries ${key}: ${JSON.stringify(e)}`);
    const tip = await rowById(page, e.id).locator(byTestId('entry-before')).getAttribute('title');
    assert.ok(tip.includes(`Loudness range ${shown(e.loudnessRange)} LU`), `${e.filename}: ${tip}`);
    assert.ok(tip.includes(`Max momentary ${shown(e.maxMomentaryLufs)} LUFS`), `${e.filename}: ${tip}`);
    assert.ok(tip.includes(`Max short-term ${shown(e.maxShortTermLufs)} LUFS`), `${e.filename}: ${tip}`);
    await rowById(page, e.id).locator(byTestId('entry-name')).click();
    await eventually(async () => (await testId(page, 'audition-details').textContent()).includes(`${shown(e.maxShortTermLufs)} LUFS`),
      { timeout: 5000, message: `${e.filename}'s details in the audition strip` });
  }
  // Louder moments read above the whole: a sanity check on what reached the page.
  assert.ok(dual.maxMomentaryLufs >= dual.maxShortTermLufs - 0.05, JSON.stringify(dual));

  assert.deepEqual(problems.pageErrors, [], 'no script errors');
});
