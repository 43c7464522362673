// Boot: listen to the native side, define the hook functions it may call, render, then say ready.
import { render } from 'preact';
import { effect } from '@preact/signals';
import './styles/palette.css';
import './styles/app.css';
import { App } from './components/App';
import { call, emit, initialValue, listen, pageApi, transport } from './native';
import { language, t } from './i18n';
import { needsAnalysis } from './rules';
import {
  appState,
  chromeMetrics,
  connectionLost,
  fallbackTheme,
  ready,
  setBusyChanged,
  setDocument,
  setEntryAnalyzed,
  setJobProgress,
  setPreviewTransport,
  showNotice,
  theme,
  updatePrompt,
} from './store';
import { handleKey } from './keyboard';
import type { ChromeMetrics, UpdatePrompt } from './types';

const PREFERRED_WIDTH = 1120;
const PREFERRED_HEIGHT = 710;

function start(): void {
  fallbackTheme.value = initialValue('uiTheme') === 'dark' ? 'dark' : 'light';
  language.value = initialValue('uiLanguage') === 'en' ? 'en' : 'zh';

  // The theme and language attributes follow the documents (the embed script sets the first ones).
  effect(() => {
    const root = document.documentElement;
    root.setAttribute('data-theme', theme.value);
    document.body?.setAttribute('data-theme', theme.value);
    document.getElementById('app-window')?.setAttribute('data-theme', theme.value);
    root.setAttribute('lang', language.value === 'en' ? 'en' : 'zh-CN');
    root.setAttribute('data-lang', language.value);
    // The embed script paints the first background inline; the palette takes over from here.
    root.style.removeProperty('background-color');
    document.body?.style.removeProperty('background-color');
    document.title = 'Quorvale';
  });

  let firstDocument = true;
  listen('appStateChanged', (document) => {
    setDocument(document);
    if (firstDocument && !document.entriesOmitted) {
      firstDocument = false;
      // Marked after this render has reached the screen.
      requestAnimationFrame(() => (ready.value = true));
    }
  });
  listen('entryAnalyzed', setEntryAnalyzed);
  listen('appBusyChanged', setBusyChanged);
  listen('jobProgress', setJobProgress);
  listen('previewTransport', setPreviewTransport);
  listen('updatePrompt', (payload) => (updatePrompt.value = payload));
  listen('connectionLost', (payload) => {
    connectionLost.value = String(payload?.reason ?? '');
  });

  window.presentUpdatePrompt = (payload: UpdatePrompt) => {
    if (payload && typeof payload === 'object') updatePrompt.value = payload;
  };
  window.__quorvaleApplyNativeChromeMetrics = (metrics: ChromeMetrics) => {
    if (!metrics || typeof metrics !== 'object') return;
    chromeMetrics.value = metrics;
    // A title bar drawn over the page (full-size content) needs room for the window buttons.
    const overlaid = metrics.windowChromeHeight === 0 && metrics.titleBarInset > 0 && transport() === 'webkit';
    const style = document.documentElement.style;
    style.setProperty('--titlebar-inset', overlaid ? `${Math.min(40, metrics.titleBarInset)}px` : '0px');
    style.setProperty('--titlebar-inset-x', overlaid ? '78px' : '0px');
  };

  // Re-measure by itself when a settings change left entries waiting, once per such episode; a short
  // wait lets an analysis that the native side starts on its own (after an import) go first.
  let analysisRequested = false;
  let analysisTimer: ReturnType<typeof setTimeout> | undefined;
  effect(() => {
    const waiting = needsAnalysis(appState.value);
    if (!appState.value?.entries.some((entry) => entry.status === 'pending')) analysisRequested = false;
    clearTimeout(analysisTimer);
    if (!waiting || analysisRequested || connectionLost.value !== null) return;
    analysisTimer = setTimeout(() => {
      if (!needsAnalysis(appState.value) || analysisRequested) return;
      analysisRequested = true;
      void call('analyzeAll');
    }, 400);
  });

  document.addEventListener('keydown', handleKey);
  // The drop belongs to the native side in the window; a drop in a browser must not navigate away.
  window.addEventListener('dragover', (event) => event.preventDefault());
  window.addEventListener('drop', (event) => {
    event.preventDefault();
    // A browser hands the page file names without their folders: point at the path field instead.
    if (transport() === 'websocket') showNotice(t('import.browserDrop'), 'warning');
  });

  const root = document.getElementById('app-window');
  if (root) render(<App />, root);

  if (!pageApi()) return;
  emit('bridgeReady', {});
  if (transport() === 'webkit') {
    void call('requestWindowSize', PREFERRED_WIDTH, PREFERRED_HEIGHT, true, 280);
    void call('getNativeChromeMetrics').then((outcome) => {
      if (outcome.ok) window.__quorvaleApplyNativeChromeMetrics?.(outcome.value);
    });
  }
}

start();
