// The one door to the native side: every native function by name, with its arguments and answer.
// Answers only say whether something was accepted; what changed arrives as events.
import type {
  ChromeMetrics,
  DeliveryPresetId,
  EventName,
  EventPayloads,
  ExportBitDepth,
  ExportFormat,
  ExportVerify,
  GainMode,
  NamingMode,
  PageApi,
  PreviewLane,
  TargetMode,
  Transport,
  UiLanguage,
  UiTheme,
} from './types';

export interface NativeFunctions {
  getAppState: { args: [light?: boolean]; result: string };
  browseForFiles: { args: []; result: boolean };
  browseOutputDirectory: { args: []; result: boolean };
  importPaths: { args: [paths: string[] | string]; result: boolean };
  previewProcess: { args: []; result: boolean };
  exportAll: { args: []; result: boolean };
  clearBatch: { args: []; result: boolean };
  analyzeAll: { args: []; result: boolean };
  cancelJob: { args: []; result: boolean };
  revealOutputFolder: { args: []; result: boolean };
  revealExportReport: { args: []; result: boolean };
  openExternalUrl: { args: [url: string]; result: boolean };
  sendFeedback: { args: [text: string]; result: boolean };
  checkForUpdates: { args: []; result: boolean };
  skipUpdateVersion: { args: [version: string]; result: boolean };
  getNativeChromeMetrics: { args: []; result: ChromeMetrics };
  requestWindowSize: { args: [width: number, height: number, animate?: boolean, durationMs?: number]; result: boolean };
  playPreview: { args: [id: string, lane?: PreviewLane]; result: boolean };
  pausePreview: { args: []; result: boolean };
  stopPreview: { args: [resetPosition?: boolean]; result: boolean };
  seekPreview: { args: [id: string, position: number]; result: boolean };
  setPreviewLane: { args: [id: string, lane: PreviewLane]; result: boolean };
  // Settings and per-entry choices.
  resetAdvancedSettings: { args: []; result: boolean };
  setUiTheme: { args: [theme: UiTheme]; result: boolean };
  setFollowSystemTheme: { args: [follow: boolean]; result: boolean };
  setUiLanguage: { args: [language: UiLanguage]; result: boolean };
  setLoudnessMode: { args: [mode: TargetMode]; result: boolean };
  setTargetPreset: { args: [preset: string]; result: boolean };
  setTargetLevelDb: { args: [levelDb: number]; result: boolean };
  addCustomTargetDb: { args: [levelDb: number]; result: boolean };
  removeCustomTargetDb: { args: [levelDb: number]; result: boolean };
  setDetentSlotDb: { args: [slot: number, levelDb: number]; result: boolean };
  setGainMode: { args: [mode: GainMode]; result: boolean };
  setEntryOffset: { args: [index: string, offsetDb: number]; result: boolean };
  setEntryExcluded: { args: [index: string, excluded: boolean]; result: boolean };
  setExportFormat: { args: [format: ExportFormat, bitDepth: ExportBitDepth]; result: boolean };
  setExportVerify: { args: [mode: ExportVerify]; result: boolean };
  setSilenceThresholdDbfs: { args: [thresholdDbfs: number]; result: boolean };
  setMaxGainUpDb: { args: [db: number]; result: boolean };
  setMaxGainDownDb: { args: [db: number]; result: boolean };
  setUseTruePeakForWarning: { args: [enabled: boolean]; result: boolean };
  setPeakCeiling: { args: [enforce: boolean, ceilingDb: number]; result: boolean };
  setNamingMode: { args: [mode: NamingMode]; result: boolean };
  applyDeliveryPreset: { args: [preset: DeliveryPresetId]; result: boolean };
  setKeepMetadata: { args: [keep: boolean]; result: boolean };
}

export type NativeName = keyof NativeFunctions;

/** A failed call as a value: the page shows it and keeps working. */
export type CallOutcome<T> = { ok: true; value: T } | { ok: false; error: string };

type FailureListener = (name: NativeName, error: string) => void;

let failureListener: FailureListener | null = null;

export function onNativeFailure(listener: FailureListener | null): void {
  failureListener = listener;
}

export function pageApi(): PageApi | undefined {
  return typeof window === 'undefined' ? undefined : window.__QUORVALE__;
}

export function transport(): Transport {
  const kind = pageApi()?.transport;
  return kind === 'webkit' || kind === 'websocket' ? kind : 'none';
}

export async function call<N extends NativeName>(
  name: N,
  ...args: NativeFunctions[N]['args']
): Promise<CallOutcome<NativeFunctions[N]['result']>> {
  const api = pageApi();
  let outcome: CallOutcome<NativeFunctions[N]['result']>;
  if (!api) {
    outcome = { ok: false, error: 'no native side' };
  } else {
    try {
      const value = (await api.callNative(name, ...args)) as NativeFunctions[N]['result'];
      outcome = { ok: true, value };
    } catch (error) {
      outcome = { ok: false, error: error instanceof Error ? error.message : String(error) };
    }
  }
  if (!outcome.ok) failureListener?.(name, outcome.error);
  return outcome;
}

export function listen<E extends EventName>(name: E, listener: (payload: EventPayloads[E]) => void): () => void {
  const api = pageApi();
  if (!api) return () => {};
  const wrapped = (payload: unknown) => listener(payload as EventPayloads[E]);
  api.addEventListener(name, wrapped);
  return () => api.removeEventListener(name, wrapped);
}

export function emit(name: 'bridgeReady', payload: unknown = {}): void {
  pageApi()?.emitEvent(name, payload);
}

export function initialValue<K extends keyof PageApi['initialisationData']>(key: K): unknown {
  const entry = pageApi()?.initialisationData?.[key];
  return Array.isArray(entry) && entry.length > 0 ? entry[0] : undefined;
}
