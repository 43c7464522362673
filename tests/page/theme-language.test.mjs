// Theme and language from the settings drawer: the page repaints at once, the choice is saved in the
// settings file and survives a reload.
import assert from 'node:assert/strict';
import test from 'node:test';
import { eventually, nativeState, testId, waitReady } from './support/browser.mjs';
import { savedSettings } from './support/serve.mjs';
import { startSession } from './support/session.mjs';

const BACKGROUND = { light: 'rgb(224, 229, 236)', dark: 'rgb(20, 24, 32)' }; // #E0E5EC, #141820
// A header text known in both languages: the flow's first action.
const PREVIEW_LABEL = { en: /Preview/i, zh: /预览/ };

// What the user sees behind the page: the first opaque background from the root element upwards.
const appearance = (page) => page.evaluate(() => {
  let element = document.querySelector('[data-testid="app"]');
  let background = 'rgba(0, 0, 0, 0)';
  while (element) {
    const colour = getComputedStyle(element).backgroundColor;
    if (colour && colour !== 'transparent' && !/rgba\(.*,\s*0\)$/.test(colour)) { background = colour; break; }
    element = element.parentElement;
  }
  return { theme: document.documentElement.getAttribute('data-theme'), background };
});

async function openDrawer(page) {
  if (!(await testId(page, 'settings-drawer').isVisible())) await testId(page, 'open-settings').click();
  await testId(page, 'settings-drawer').waitFor({ state: 'visible', timeout: 5000 });
}

async function closeDrawer(page) {
  await testId(page, 'settings-close').click();
  await testId(page, 'settings-drawer').waitFor({ state: 'hidden', timeout: 5000 });
}

async function expectTheme(page, theme) {
  await eventually(async () => {
    const seen = await appearance(page);
    return seen.theme === theme && seen.background === BACKGROUND[theme] ? seen : false;
  }, { timeout: 5000, message: `the ${theme} theme (${BACKGROUND[theme]})` });
}

async function expectLanguage(page, language) {
  await eventually(async () => PREVIEW_LABEL[language].test(await testId(page, 'action-preview').textContent()),
    { timeout: 5000, message: `the preview action labelled in ${language}` });
  const other = language === 'en' ? 'zh' : 'en';
  assert.doesNotMatch(await testId(page, 'action-preview').textContent(), PREVIEW_LABEL[other]);
}

test('theme and language switch at once, are saved, and survive a reload', { timeout: 120000 }, async (t) => {
  const s = await startSession(t);
  const { page, problems } = await s.open({ width: 1120, height: 710, colorScheme: 'light' });

  // A fresh user: light (no dark system theme here), in the language the system locale chose.
  await expectTheme(page, 'light');
  await expectLanguage(page, (await nativeState(page)).settings.uiLanguage);

  await openDrawer(page);
  await testId(page, 'theme-dark').click();
  await expectTheme(page, 'dark');
  assert.equal(await testId(page, 'theme-dark').getAttribute('aria-pressed'), 'true');
  await testId(page, 'lang-en').click();
  await expectLanguage(page, 'en');
  await closeDrawer(page);
  await eventually(() => { const saved = savedSettings(s.home); return saved.uiTheme === 'dark' && saved.uiLanguage === 'en'; },
    { timeout: 5000, message: 'dark and English in the settings file' });
  assert.equal(savedSettings(s.home).followSystemTheme, false, 'an explicit theme stops following the system');

  await page.reload({ waitUntil: 'domcontentloaded' });
  await waitReady(page);
  await expectTheme(page, 'dark');
  await expectLanguage(page, 'en');

  await openDrawer(page);
  await testId(page, 'theme-light').click();
  await expectTheme(page, 'light');
  await testId(page, 'lang-zh').click();
  await expectLanguage(page, 'zh');
  await closeDrawer(page);
  await eventually(() => { const saved = savedSettings(s.home); return saved.uiTheme === 'light' && saved.uiLanguage === 'zh'; },
    { timeout: 5000, message: 'light and Chinese in the settings file' });

  await page.reload({ waitUntil: 'domcontentloaded' });
  await waitReady(page);
  await expectTheme(page, 'light');
  await expectLanguage(page, 'zh');

  // The status line comes from the native side and follows the language too.
  await openDrawer(page);
  await testId(page, 'lang-en').click();
  await eventually(async () => /Drop audio to start/.test(await testId(page, 'status-text').textContent()),
    { timeout: 5000, message: 'the English idle status' });
  await testId(page, 'lang-zh').click();
  await eventually(async () => /拖入素材开始/.test(await testId(page, 'status-text').textContent()),
    { timeout: 5000, message: 'the Chinese idle status' });
  // Esc closes the drawer.
  await page.keyboard.press('Escape');
  await testId(page, 'settings-drawer').waitFor({ state: 'hidden', timeout: 5000 });

  assert.deepEqual(problems.pageErrors, [], 'no script errors');
});
