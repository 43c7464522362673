// The page's one store: the last state document and the page's own view state, as signals.
import { computed, signal } from '@preact/signals';
import { language, t } from './i18n';
import { onNativeFailure } from './native';
import {
  applyBusyChanged,
  applyDocument,
  applyEntryAnalyzed,
  applyJobProgress,
  emptyModel,
  listItems,
  type Model,
} from './model';
import type { TextKey } from './i18n';
import type {
  AppBusyChanged,
  AppState,
  ChromeMetrics,
  EntryAnalyzed,
  JobProgress,
  PreviewLane,
  PreviewTransport,
  UiLanguage,
  UiTheme,
  UpdatePrompt,
} from './types';

export const model = signal<Model>(emptyModel);
export const appState = computed<AppState | null>(() => model.value.state);
export const items = computed(() => listItems(appState.value));
export const busy = computed(() => !!appState.value?.busy);

/** Set once the first full document after "bridgeReady" has been rendered. */
export const ready = signal(false);
export const selectedId = signal<string | null>(null);
/** The lane the user chose; what plays is in `previewTransport`. */
export const chosenLane = signal<PreviewLane>('before');
export const previewTransport = signal<PreviewTransport>({ id: '', lane: 'before', playing: false, position: 0 });
export const drawerOpen = signal(false);
export const feedbackOpen = signal(false);
export const updatePrompt = signal<UpdatePrompt | null>(null);
export const connectionLost = signal<string | null>(null);
export const chromeMetrics = signal<ChromeMetrics | null>(null);
/** A message the page shows on its own (a failed call, refused input), with its tone. */
export const notice = signal<{ text: string; tone: 'warning' | 'error' } | null>(null);
/** Hidden export summaries, by completion time, until the next export. */
export const dismissedSummaryAt = signal<number | null>(null);
/** Before the first document: the initialisation data's theme and language. */
export const fallbackTheme = signal<UiTheme>('light');

export const theme = computed<UiTheme>(() => appState.value?.settings.uiTheme ?? fallbackTheme.value);

export function setDocument(document: AppState): void {
  model.value = applyDocument(model.value, document);
  const state = model.value.state;
  if (!state) return;
  if (state.entries.length === 0) knownLengths.clear();
  const lang: UiLanguage = state.settings.uiLanguage === 'en' ? 'en' : 'zh';
  if (language.value !== lang) language.value = lang;
  const selected = selectedId.value;
  if (selected !== null && !state.entries.some((entry) => entry.id === selected)) selectedId.value = null;
  if (selectedId.value === null && state.entries.length > 0) selectedId.value = state.entries[0].id;
}

export function setEntryAnalyzed(event: EntryAnalyzed): void {
  model.value = applyEntryAnalyzed(model.value, event);
}

export function setBusyChanged(event: AppBusyChanged): void {
  model.value = applyBusyChanged(model.value, event);
}

export function setJobProgress(event: JobProgress): void {
  model.value = applyJobProgress(model.value, event);
}

/** Each entry's length as the transport last reported it, so the clock of a stopped entry still
 * reads "00:00 / 00:08" (the native side reports 0 once nothing is loaded). Both lanes of an entry
 * have one length; a new batch starts afresh. */
const knownLengths = new Map<string, number>();

export function lengthOf(id: string): number | undefined {
  return knownLengths.get(id);
}

export function setPreviewTransport(event: PreviewTransport): void {
  if (!event || typeof event !== 'object') return;
  const id = String(event.id ?? '');
  const position = Number.isFinite(event.position) ? Math.min(1, Math.max(0, event.position)) : 0;
  const length = Number(event.lengthSeconds);
  if (id && Number.isFinite(length) && length > 0) knownLengths.set(id, length);
  previewTransport.value = {
    id,
    lane: event.lane === 'after' ? 'after' : 'before',
    playing: !!event.playing,
    position,
    lengthSeconds: id && Number.isFinite(length) && length > 0 ? length : undefined,
  };
}

let noticeTimer: ReturnType<typeof setTimeout> | undefined;

export function showNotice(text: string, tone: 'warning' | 'error' = 'error'): void {
  notice.value = { text, tone };
  clearTimeout(noticeTimer);
  noticeTimer = setTimeout(() => {
    notice.value = null;
  }, 8000);
}

// A failed call is said in the status band; once the connection is gone, the banner says it all.
onNativeFailure((name, error) => {
  if (connectionLost.value === null) showNotice(t('error.call', { name, error }), 'error');
});

export type { TextKey };
