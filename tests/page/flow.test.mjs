// The whole job through the page in a real browser: import a session folder by path, set the target
// and the gain mode, offset and exclude entries, render the preview, audition it, export, and check
// what landed on disk against the report and the summary on screen.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import test from 'node:test';
import { fileDigest, integratedLoudness, soxInfo, writeSession } from './support/audio.mjs';
import {
  byTestId, eventually, importPaths, nativeState, parseDb, rowById, rows, testId, waitIdle,
} from './support/browser.mjs';
import { readReport } from './support/csv.mjs';
import { startSession } from './support/session.mjs';

const TARGET_LUFS = -18.5;
const SNARE_OFFSET_DB = 1.5;

const attr = (locator, name) => locator.getAttribute(name);
const numberIn = async (page, name) => {
  const text = await testId(page, name).textContent();
  const value = Number.parseInt(String(text).replace(/[^\d]/g, ''), 10);
  assert.ok(Number.isFinite(value), `${name} holds no number: "${text}"`);
  return value;
};

const plannedAgain = (page) => eventually(async () => {
  const state = await nativeState(page);
  const pending = state.entries.filter((e) => e.status === 'pending' || e.status === 'processing');
  if (!state.busy && pending.length === 0) return true;
  throw new Error(`${pending.length} entries still ${pending[0]?.status ?? 'busy'}`);
}, { timeout: 15000, message: 'the batch planned again' });

// After a change of target or mode the native side marks the batch for analysis; the page has to
// bring it back to a planned state by itself (the user changed a target, not asked for a chore).
// When it does not, that is recorded and the analysis is asked for directly, so the rest of the
// flow is still checked.
async function waitPlanned(page, after, gaps) {
  try {
    await plannedAgain(page);
  } catch (error) {
    gaps.push(`after ${after} the batch stayed unplanned: ${error.message}`);
    await page.evaluate(() => window.__QUORVALE__.callNative('analyzeAll'));
    await plannedAgain(page);
  }
}

test('a session is imported, leveled, previewed, auditioned and exported through the page', { timeout: 240000 }, async (t) => {
  if (!process.env.PULSE_SERVER) {
    t.skip('no PulseAudio server (PULSE_SERVER unset): run under scripts/test or start scripts/test-services');
    return;
  }
  // What the page shows wrongly but the flow can go on without; reported together at the end.
  const gaps = [];
  const s = await startSession(t);
  const sessionFolder = path.join(s.media, 'Session');
  const sources = writeSession(sessionFolder);
  const digests = new Map(sources.map((f) => [f.file, fileDigest(f.file)]));
  const { page, problems } = await s.open({ width: 1120, height: 710 });

  // Every transport event the native side sends, as the page receives it.
  await page.evaluate(() => {
    window.__transportEvents = [];
    window.__QUORVALE__.addEventListener('previewTransport', (payload) => window.__transportEvents.push(payload));
  });

  await assert.doesNotReject(testId(page, 'empty-state').waitFor({ state: 'visible', timeout: 5000 }), 'an empty batch shows the drop target');

  // Loudness mode before importing, so the batch is measured once, in LUFS.
  await testId(page, 'target-mode-lufs').click();
  await eventually(async () => (await attr(testId(page, 'target-mode-lufs'), 'aria-pressed')) === 'true', { message: 'LUFS mode lit' });
  assert.equal((await nativeState(page)).settings.targetMode, 'lufs');

  // ---- import and analysis ----
  await importPaths(page, sessionFolder);
  const audio = sources; // notes.txt is not audio and must not become a row
  await eventually(async () => {
    const shown = await rows(page);
    return shown.length === audio.length && shown.every((r) => r.status !== 'pending' && r.status !== 'processing');
  }, { timeout: 60000, message: `${audio.length} analysed rows` });
  await waitIdle(page, { message: 'analysis to finish' });

  let state = await nativeState(page);
  const idOf = new Map(state.entries.map((e) => [e.relativePath, e.id]));
  const shown = await rows(page);
  assert.deepEqual(shown.map((r) => r.name.trim()).sort(), audio.map((f) => f.name).sort(), 'one row per audio file, named as the file');
  for (const f of audio) {
    const row = shown.find((r) => r.id === idOf.get(f.rel));
    assert.ok(row, `row for ${f.rel}`);
    if (f.signal === 'silence') {
      assert.equal(row.status, 'skipped', 'the silent file is skipped');
      assert.match(row.verdict ?? '', /silent|静音/i, 'the silent file says it is silent');
    } else {
      assert.equal(row.status, 'analyzed', `${f.rel} analysed`);
    }
  }
  // The shown "before" level is the native measurement, and that agrees with FFmpeg's BS.1770 meter.
  const toneId = idOf.get('Solo/Tone.wav');
  const toneEntry = state.entries.find((e) => e.id === toneId);
  const toneBefore = parseDb(await rowById(page, toneId).locator(byTestId('entry-before')).textContent());
  assert.ok(Math.abs(toneBefore - toneEntry.measuredLevelDb) < 0.051, `before column ${toneBefore} shows ${toneEntry.measuredLevelDb}`);
  const toneReference = integratedLoudness(path.join(sessionFolder, 'Solo/Tone.wav'));
  assert.ok(Math.abs(toneEntry.measuredLevelDb - toneReference) < 0.3, `Tone measured ${toneEntry.measuredLevelDb} LUFS, FFmpeg ${toneReference}`);

  // ---- target: the -18 detent, then half a dB down ----
  await testId(page, 'target-slot-2').click();
  await eventually(async () => parseDb(await testId(page, 'target-level').textContent()) === -18, { message: 'target -18 after the slot' });
  await testId(page, 'target-step-down').click();
  await eventually(async () => parseDb(await testId(page, 'target-level').textContent()) === TARGET_LUFS, { message: `target ${TARGET_LUFS}` });
  assert.match(await testId(page, 'target-level').textContent(), /LUFS/);
  state = await nativeState(page);
  assert.equal(state.settings.targetLufs, TARGET_LUFS);
  await waitPlanned(page, 'the target change', gaps);

  // ---- gain mode: group ----
  await testId(page, 'gain-mode-group').click();
  await eventually(async () => (await attr(testId(page, 'gain-mode-group'), 'aria-pressed')) === 'true', { message: 'group mode lit' });
  assert.equal(await attr(testId(page, 'gain-mode-track'), 'aria-pressed'), 'false');
  const groups = await eventually(async () => {
    const keys = await page.locator(byTestId('group-row')).evaluateAll((els) => els.map((el) => el.getAttribute('data-group')));
    return keys.includes('Drums') && keys.includes('Solo') ? keys : false;
  }, { message: 'group header rows for Drums and Solo' });
  assert.ok(groups.length >= 3, `root, Drums and Solo groups: ${JSON.stringify(groups)}`);
  assert.equal((await nativeState(page)).settings.gainMode, 'group');
  await waitPlanned(page, 'the gain mode change', gaps);

  // ---- offset the snare by +1.5 dB, exclude the hi-hat ----
  const snareId = idOf.get('Drums/Snare.wav');
  const snareRow = rowById(page, snareId);
  for (let clicks = 0; clicks < 40; ++clicks) {
    const offset = (await nativeState(page)).entries.find((e) => e.id === snareId).userOffsetDb;
    if (offset >= SNARE_OFFSET_DB - 1e-6) break;
    await snareRow.locator(byTestId('entry-offset-up')).click();
    await eventually(async () => (await nativeState(page)).entries.find((e) => e.id === snareId).userOffsetDb > offset, { timeout: 5000, message: 'the offset to rise' });
  }
  assert.equal((await nativeState(page)).entries.find((e) => e.id === snareId).userOffsetDb, SNARE_OFFSET_DB);
  await eventually(async () => parseDb(await snareRow.locator(byTestId('entry-offset')).textContent()) === SNARE_OFFSET_DB, { message: 'the offset shown as +1.5' });
  assert.match(await snareRow.locator(byTestId('entry-offset')).textContent(), /\+1\.5/, 'a positive offset is signed');

  const hatId = idOf.get('Drums/Hat.wav');
  await rowById(page, hatId).locator(byTestId('entry-exclude')).click();
  await eventually(async () => (await nativeState(page)).entries.find((e) => e.id === hatId).excluded === true, { message: 'the hi-hat excluded' });
  await eventually(async () => {
    const hat = (await nativeState(page)).entries.find((e) => e.id === hatId);
    if (hat.status === 'skipped') return true;
    throw new Error(`the excluded entry is ${hat.status} (${hat.statusMessage}), excluded ${hat.excluded}`);
  }, { timeout: 10000, message: 'the excluded entry skipped' });
  await eventually(async () => {
    const shownStatus = await attr(rowById(page, hatId), 'data-status');
    if (shownStatus === 'skipped') return true;
    throw new Error(`the excluded row shows status "${shownStatus}"`);
  }, { timeout: 5000, message: 'the excluded row marked skipped' });

  await waitPlanned(page, 'the offset and the exclusion', gaps);

  // Drums is left with one planned member, and that one carries an offset: the group header still
  // shows a gain, the member's own as the document gives it.
  const snareGain = (await nativeState(page)).entries.find((e) => e.id === snareId).appliedGainDb;
  const snareGainText = `${snareGain > 0 ? '+' : snareGain < 0 ? '\u2212' : ''}${Math.abs(snareGain).toFixed(1)}`;
  await eventually(async () => {
    const header = await page.locator(`${byTestId('group-row')}[data-group="Drums"]`).textContent();
    if (header.includes(snareGainText)) return true;
    throw new Error(`the Drums header reads "${header}", not the gain ${snareGainText}`);
  }, { timeout: 5000, message: 'the Drums header shows its gain' });

  // ---- preview render ----
  await page.evaluate(() => {
    const seen = (window.__jobSeen = { kinds: [], totals: [], busy: [] });
    const sample = () => {
      const app = document.querySelector('[data-testid="app"]');
      seen.kinds.push(app?.getAttribute('data-job-kind'));
      seen.busy.push(app?.getAttribute('data-busy'));
      const progress = document.querySelector('[data-testid="progress"]');
      if (progress) seen.totals.push(Number(progress.getAttribute('data-total')));
    };
    new MutationObserver(sample).observe(document.documentElement, { subtree: true, childList: true, attributes: true, characterData: true });
  });
  assert.equal(await testId(page, 'action-preview').isDisabled(), false, 'preview is offered once analysed');
  await testId(page, 'action-preview').click();
  await eventually(async () => (await nativeState(page)).batchPreviewed, { timeout: 60000, message: 'the batch to be previewed' });
  await waitIdle(page, { message: 'the preview render to finish' });
  const jobSeen = await page.evaluate(() => window.__jobSeen);
  assert.ok(jobSeen.kinds.includes('preview'), `the root told the preview job: ${[...new Set(jobSeen.kinds)]}`);
  assert.ok(jobSeen.busy.includes('true'), 'the root was busy during the render');
  assert.ok(jobSeen.totals.some((n) => n > 0), `a progress bar with a total appeared: ${[...new Set(jobSeen.totals)]}`);
  await eventually(async () => !(await testId(page, 'action-export').isDisabled()), { message: 'export offered once previewed' });
  assert.equal((await nativeState(page)).exportReady, true);

  // ---- audition the solo tone ----
  await rowById(page, toneId).locator(byTestId('entry-name')).click();
  await eventually(async () => (await attr(rowById(page, toneId), 'aria-selected')) === 'true', { message: 'the tone row selected' });
  await eventually(async () => !(await testId(page, 'lane-after').isDisabled()), { message: 'the after lane offered once rendered' });

  const playhead = testId(page, 'playhead');
  const position = async () => Number(await attr(playhead, 'data-position'));
  await testId(page, 'play').click();
  await eventually(async () => (await attr(playhead, 'data-playing')) === 'true', { timeout: 10000, message: 'the play head to play' });
  const p1 = await eventually(async () => { const p = await position(); return p > 0 ? p : false; }, { timeout: 10000, message: 'the play head to leave 0' });
  const p2 = await eventually(async () => { const p = await position(); return p > p1 ? p : false; }, { timeout: 10000, message: 'the play head to move on' });
  const positionText = (await testId(page, 'audition-position').textContent()).trim();
  if (!/^\d\d:\d\d \/ 00:08$/.test(positionText)) gaps.push(`while playing the 8-second tone the position reads "${positionText}"`);
  const events = await page.evaluate(() => window.__transportEvents);
  assert.ok(events.some((e) => e.playing === true && e.id === toneId && e.lane === 'before'), `previewTransport told playing before: ${JSON.stringify(events.slice(-3))}`);

  await testId(page, 'lane-after').click();
  await eventually(async () => (await attr(testId(page, 'lane-after'), 'aria-pressed')) === 'true', { message: 'the after lane lit' });
  assert.equal(await attr(testId(page, 'lane-before'), 'aria-pressed'), 'false');
  await eventually(async () => (await page.evaluate(() => window.__transportEvents)).some((e) => e.lane === 'after' && e.playing === true && e.position > 0),
    { timeout: 10000, message: 'previewTransport playing the after lane' });
  await eventually(async () => (await position()) > p2, { timeout: 10000, message: 'the play head to move on the after lane' });

  await testId(page, 'pause').click();
  await eventually(async () => (await attr(playhead, 'data-playing')) === 'false', { timeout: 10000, message: 'paused' });
  const paused = await position();
  assert.ok(paused > 0, 'pause keeps the position');
  await new Promise((resolve) => setTimeout(resolve, 600));
  assert.equal(await position(), paused, 'the play head holds still while paused');

  // A click on the large waveform seeks to that fraction of the file.
  const wave = testId(page, 'audition-waveform');
  const waveBox = await wave.boundingBox();
  await wave.click({ position: { x: waveBox.width * 0.75, y: waveBox.height / 2 } });
  await eventually(async () => Math.abs((await position()) - 0.75) < 0.03, { timeout: 10000, message: 'the play head at three quarters after the click' });

  await testId(page, 'stop').click();
  await eventually(async () => (await position()) < 0.001 && (await attr(playhead, 'data-playing')) === 'false', { timeout: 10000, message: 'stop to rewind' });

  // ---- export ----
  await testId(page, 'action-export').click();
  await testId(page, 'export-summary').waitFor({ state: 'visible', timeout: 90000 });
  await waitIdle(page, { message: 'the export to finish' });
  state = await nativeState(page);
  assert.ok(state.lastExport, 'the native side has an export summary');
  const shownSummary = {
    exported: await numberIn(page, 'summary-exported'),
    verified: await numberIn(page, 'summary-verified'),
    onTarget: await numberIn(page, 'summary-on-target'),
    flagged: await numberIn(page, 'summary-flagged'),
    failed: await numberIn(page, 'summary-failed'),
  };

  if (process.env.SCREENSHOT_DIR) {
    fs.mkdirSync(process.env.SCREENSHOT_DIR, { recursive: true });
    await page.screenshot({ path: path.join(process.env.SCREENSHOT_DIR, 'flow-exported-1120x710.png') });
  }

  // The report: written into the import folder (the output folder defaults to it), one row per entry.
  const reports = fs.readdirSync(sessionFolder).filter((n) => /^澜衡导出报告_\d{8}-\d{4}(_\d+)?\.csv$/.test(n));
  assert.equal(reports.length, 1, `one report in ${sessionFolder}: ${reports}`);
  const reportFile = path.join(sessionFolder, reports[0]);
  assert.deepEqual(state.lastExport.reportFiles, [reportFile]);
  const report = readReport(reportFile);
  assert.ok(report.hasBom && report.crlf, 'UTF-8 with a byte order mark and CR LF lines');
  assert.equal(report.header.length, 15);
  assert.equal(report.records.length, audio.length, 'one report row per entry');
  const recordOf = (rel) => report.records.find((r) => r['相对路径'] === rel);

  const outputFolder = path.join(sessionFolder, `Session_leveled_${TARGET_LUFS.toFixed(1)}LUFS`);
  for (const f of audio) {
    const record = recordOf(f.rel);
    assert.ok(record, `report row for ${f.rel}`);
    assert.equal(record['文件'], f.name);
    if (f.rel === 'Drums/Hat.wav') {
      assert.match(record['状态'], /^(已排除|Excluded)$/);
      assert.equal(record['输出文件'], '');
      assert.equal(fs.existsSync(path.join(outputFolder, f.rel)), false, 'the excluded file is not written');
    } else if (f.signal === 'silence') {
      assert.match(record['状态'], /^(静音轨道|Silent track)$/);
      assert.equal(fs.existsSync(path.join(outputFolder, f.rel)), false, 'the silent file is not written');
    } else {
      assert.match(record['状态'], /^(完成|Done)$/, `${f.rel} done`);
      assert.equal(record['输出文件'], path.join(outputFolder, f.rel), 'output mirrors the sub-folder under the named output folder');
      assert.equal(record['目标 (LUFS)'], TARGET_LUFS.toFixed(1));
      const info = soxInfo(record['输出文件']);
      assert.deepEqual({ channels: info.channels, rate: info.rate, bits: info.bits, samples: info.samples },
        { channels: f.channels, rate: f.rate, bits: f.bits, samples: f.rate * 8 }, `${f.rel} written at the source's format and length`);
    }
  }
  assert.equal(recordOf('Drums/Snare.wav')['单轨偏移 (dB)'], '+1.5');
  assert.equal(fs.readdirSync(outputFolder, { recursive: true }).filter((n) => n.endsWith('.wav')).length, audio.length - 2,
    'nothing but the leveled files in the output folder');
  assert.equal(fs.existsSync(path.join(outputFolder, 'notes.txt')), false);

  // The summary on screen tells what the report holds.
  const count = (predicate) => report.records.filter(predicate).length;
  assert.equal(shownSummary.exported, count((r) => /^(完成|Done)$/.test(r['状态'])), 'exported count');
  assert.equal(shownSummary.failed, count((r) => /^(失败|Failed)$/.test(r['状态'])), 'failed count');
  assert.equal(shownSummary.verified, count((r) => r['复测来源'] === '输出文件'), 'verified count');
  assert.equal(shownSummary.onTarget, count((r) => /^(达标|On target)$/.test(r['结论'])), 'on-target count');
  assert.equal(shownSummary.flagged, count((r) => /^(完成|Done)$/.test(r['状态']) && /^(削波|Clipped|峰值超上限|Peak over ceiling|超差|Off target)$/.test(r['结论'])),
    'flagged count: clipped, over the ceiling or off target');
  assert.equal(shownSummary.exported, state.lastExport.exported);
  assert.equal(shownSummary.failed, 0);
  assert.equal(shownSummary.exported, audio.length - 2);

  // Group mode: Solo/Tone is a group of one, and the snare is alone in Drums once the hi-hat is out,
  // so each lands on the target (the snare 1.5 dB above it). Measured independently by FFmpeg.
  const toneOut = integratedLoudness(path.join(outputFolder, 'Solo/Tone.wav'));
  const snareOut = integratedLoudness(path.join(outputFolder, 'Drums/Snare.wav'));
  t.diagnostic(`exported loudness (group mode, target ${TARGET_LUFS} LUFS): Tone ${toneOut} LUFS, Snare ${snareOut} LUFS (+1.5 dB offset)`);
  assert.ok(Math.abs(toneOut - TARGET_LUFS) <= 0.5, `Tone exported at ${toneOut} LUFS`);
  assert.ok(Math.abs(snareOut - (TARGET_LUFS + SNARE_OFFSET_DB)) <= 0.5, `Snare exported at ${snareOut} LUFS`);

  // The sources are untouched.
  for (const [file, digest] of digests) assert.equal(fileDigest(file), digest, `${file} unchanged`);
  assert.deepEqual(problems.pageErrors, [], 'no script errors');
  assert.deepEqual(problems.dialogs, [], 'no dialogs');
  assert.deepEqual(gaps, [], 'the page did everything the flow needs by itself');
});
