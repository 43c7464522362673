// What the user's gestures ask of the native side. Each goes through the typed wrapper; a refusal
// or failure becomes a message in the status band and the page carries on.
import { effect } from '@preact/signals';
import { call } from './native';
import { t } from './i18n';
import {
  appState,
  chosenLane,
  connectionLost,
  dismissedSummaryAt,
  previewTransport,
  selectedId,
  showNotice,
  updatePrompt,
} from './store';
import { afterLaneAvailable, canPlay } from './rules';
import { splitPaths } from './model';
import type { Entry, PreviewLane } from './types';

function selectedEntry(): Entry | undefined {
  const state = appState.value;
  const id = selectedId.value;
  return state && id !== null ? state.entries.find((entry) => entry.id === id) : undefined;
}

/** Resolves once `condition` holds, or with false after `timeoutMs`. */
function waitFor(condition: () => boolean, timeoutMs: number): Promise<boolean> {
  return new Promise((resolve) => {
    let finished = false;
    let stop: () => void = () => {};
    const timer = setTimeout(() => finish(false), timeoutMs);
    function finish(value: boolean) {
      if (finished) return;
      finished = true;
      clearTimeout(timer);
      queueMicrotask(() => stop());
      resolve(value);
    }
    stop = effect(() => {
      if (condition()) finish(true);
    });
  });
}

export async function importTypedPaths(text: string): Promise<boolean> {
  const paths = splitPaths(text);
  if (paths.length === 0) {
    showNotice(t('import.nothing'), 'warning');
    return false;
  }
  const before = appState.value?.entries.length ?? 0;
  const outcome = await call('importPaths', paths);
  if (!outcome.ok) return false;
  // Paths that do not exist or hold no audio start no import; say so rather than staying silent.
  const started = await waitFor(() => !!appState.value?.busy || (appState.value?.entries.length ?? 0) !== before, 1500);
  if (started) await waitFor(() => !appState.value?.busy, 120000);
  if ((appState.value?.entries.length ?? 0) === before && connectionLost.value === null)
    showNotice(t('import.none'), 'warning');
  return true;
}

export function browse(): void {
  void call('browseForFiles');
}

export function preview(): void {
  void call('previewProcess');
}

export function exportAll(): void {
  dismissedSummaryAt.value = null;
  void call('exportAll');
}

export function cancelJob(): void {
  void call('cancelJob');
}

export async function play(): Promise<void> {
  const entry = selectedEntry();
  const state = appState.value;
  if (!entry || !canPlay(entry, !!state?.busy)) return;
  const lane: PreviewLane = chosenLane.value === 'after' && afterLaneAvailable(entry) ? 'after' : 'before';
  const outcome = await call('playPreview', entry.id, lane);
  if (outcome.ok && outcome.value === false) showNotice(t('audition.failed'), 'warning');
}

export function pause(): void {
  void call('pausePreview');
}

export function stop(): void {
  void call('stopPreview', true);
}

export function togglePlay(): void {
  const transport = previewTransport.value;
  if (transport.playing) pause();
  else void play();
}

export function seek(fraction: number): void {
  const entry = selectedEntry();
  if (!entry) return;
  void call('seekPreview', entry.id, Math.min(1, Math.max(0, fraction)));
}

export function chooseLane(lane: PreviewLane): void {
  const entry = selectedEntry();
  if (lane === 'after' && !afterLaneAvailable(entry)) return;
  chosenLane.value = lane;
  if (!entry) return;
  const transport = previewTransport.value;
  // The lane only needs preparing when this entry is loaded; otherwise the next play picks it up.
  if (transport.id === entry.id) void call('setPreviewLane', entry.id, lane);
}

export function select(id: string): void {
  if (selectedId.value === id) return;
  selectedId.value = id;
  const entry = selectedEntry();
  if (chosenLane.value === 'after' && !afterLaneAvailable(entry)) chosenLane.value = 'before';
  // A different entry while one plays: keep listening, now to the selected one.
  const transport = previewTransport.value;
  if (transport.playing && entry && transport.id !== entry.id) void play();
}

export async function revealFolder(): Promise<void> {
  const outcome = await call('revealOutputFolder');
  if (outcome.ok && outcome.value === false) showNotice(t('summary.revealFailed'), 'warning');
}

export async function revealReport(): Promise<void> {
  const outcome = await call('revealExportReport');
  if (outcome.ok && outcome.value === false) showNotice(t('summary.revealFailed'), 'warning');
}

export function downloadUpdate(): void {
  const prompt = updatePrompt.value;
  if (prompt?.downloadUrl) void call('openExternalUrl', prompt.downloadUrl);
  updatePrompt.value = null;
}

export function skipUpdate(): void {
  const prompt = updatePrompt.value;
  if (prompt?.latestVersion) void call('skipUpdateVersion', prompt.latestVersion);
  updatePrompt.value = null;
}
