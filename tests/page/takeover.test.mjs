// One page at a time: a second tab on the same address takes the connection over. The first tab says
// it lost the native side and stops answering; the second one works.
import assert from 'node:assert/strict';
import test from 'node:test';
import { eventually, nativeState, openApp, parseDb, testId } from './support/browser.mjs';
import { startSession } from './support/session.mjs';

test('a second tab takes over; the first shows the lost connection', { timeout: 120000 }, async (t) => {
  const s = await startSession(t);
  const first = await s.open({ width: 1120, height: 710 });
  assert.equal(await testId(first.page, 'connection-lost').count(), 0, 'no lost-connection banner while connected');

  // A change made in the first tab, so the second must render the native state rather than defaults.
  await testId(first.page, 'gain-mode-group').click();
  await eventually(async () => (await nativeState(first.page)).settings.gainMode === 'group', { message: 'group mode in the first tab' });

  const second = await openApp(s.browser, s.url, { context: first.context });
  await testId(first.page, 'connection-lost').waitFor({ state: 'visible', timeout: 10000 });
  assert.notEqual((await testId(first.page, 'connection-lost').textContent()).trim(), '', 'the banner says something');

  // The first tab's calls are refused at once instead of hanging.
  const refused = await first.page.evaluate(() => window.__QUORVALE__.callNative('getAppState', true).then(() => 'answered', (error) => `refused: ${error.message}`));
  assert.match(refused, /^refused: /);

  // The second tab is live: it shows the state the first one left, and its calls change it.
  assert.equal(await testId(second.page, 'connection-lost').count(), 0, 'the new tab is connected');
  assert.equal(await testId(second.page, 'gain-mode-group').getAttribute('aria-pressed'), 'true', 'the second tab renders the native state');
  const before = parseDb(await testId(second.page, 'target-level').textContent());
  await testId(second.page, 'target-step-up').click();
  await eventually(async () => parseDb(await testId(second.page, 'target-level').textContent()) === before + 0.5,
    { timeout: 5000, message: `the target to step from ${before} to ${before + 0.5}` });
  const state = await nativeState(second.page);
  const target = state.settings.targetMode === 'lufs' ? state.settings.targetLufs : state.settings.targetRmsDbfs;
  assert.equal(target, before + 0.5, 'the step reached the native side');

  // The first tab shows nothing new: it is no longer told about changes.
  assert.equal(parseDb(await testId(first.page, 'target-level').textContent()), before);
  assert.deepEqual(second.problems.pageErrors, [], 'no script errors in the second tab');
});
