// The native side's refusal rules, mirrored so the page disables what would be refused instead of
// letting a click do nothing. The native side stays the judge; these only decide what is offered.
import type { AppState, Entry, JobKind } from './types';

/** Functions that do nothing while any job runs (the guarded ones). */
export const GUARDED = new Set<string>([
  'browseForFiles',
  'browseOutputDirectory',
  'clearBatch',
  'analyzeAll',
  'resetAdvancedSettings',
  'setFollowSystemTheme',
  'setUiLanguage',
  'setLoudnessMode',
  'addCustomTargetDb',
  'removeCustomTargetDb',
  'setDetentSlotDb',
  'setGainMode',
  'setEntryOffset',
  'setEntryExcluded',
  'setExportFormat',
  'setExportVerify',
  'setSilenceThresholdDbfs',
  'setMaxGainUpDb',
  'setMaxGainDownDb',
  'setUseTruePeakForWarning',
  'setPeakCeiling',
  'setNamingMode',
  'applyDeliveryPreset',
  'setKeepMetadata',
  // Not guarded at the bridge, but the controller ignores them while busy.
  'setTargetPreset',
  'setTargetLevelDb',
  'previewProcess',
  'exportAll',
  // Preview requests other than pause, stop and lane switching are refused while busy.
  'playPreview',
  'seekPreview',
]);

export function refusedWhileBusy(name: string, busy: boolean): boolean {
  return busy && GUARDED.has(name);
}

/** Entries the planner works on: neither silent nor excluded. */
export function isPlannable(entry: Entry): boolean {
  return !entry.isSilentTrack && !entry.excluded;
}

export function canPreview(state: AppState | null): boolean {
  return !!state && !state.busy && state.hasBatch && state.entries.some(isPlannable);
}

export function canExport(state: AppState | null): boolean {
  return !!state && !state.busy && state.exportReady;
}

export function canCancel(state: AppState | null): boolean {
  return !!state && state.busy && state.cancellable;
}

/** An entry can be heard at all: it exists and is not silent. */
export function canAudition(entry: Entry | undefined): boolean {
  return !!entry && !entry.isSilentTrack;
}

/** The "after" lane plays only an entry that the preview render has finished. */
export function afterLaneAvailable(entry: Entry | undefined): boolean {
  return canAudition(entry) && entry!.status === 'done';
}

/** Play and seek are refused while busy; pause, stop and lane switching are not. */
export function canPlay(entry: Entry | undefined, busy: boolean): boolean {
  return canAudition(entry) && !busy;
}

export function canExclude(entry: Entry, busy: boolean): boolean {
  return !busy && !entry.isSilentTrack;
}

export function busyJob(state: AppState | null): JobKind {
  return state?.jobKind ?? 'none';
}

export const OFFSET_LIMIT_DB = 24;
export const STEP_DB = 0.5;
export const LEVEL_MIN_DB = -60;
export const LEVEL_MAX_DB = 0;
export const CUSTOM_TARGETS_MAX = 16;

/** The next offset a stepper asks for; the native side clamps and stores it. */
export function steppedOffset(current: number, direction: 1 | -1): number {
  const next = Math.round((current + direction * STEP_DB) * 2) / 2;
  return Math.min(OFFSET_LIMIT_DB, Math.max(-OFFSET_LIMIT_DB, next));
}

/** The next target a stepper asks for, on the 0.5 dB grid within −60…0. */
export function steppedTarget(current: number, direction: 1 | -1): number {
  const next = Math.round((current + direction * STEP_DB) * 2) / 2;
  return Math.min(LEVEL_MAX_DB, Math.max(LEVEL_MIN_DB, next));
}

export function currentTarget(state: AppState): number {
  return state.settings.targetMode === 'lufs' ? state.settings.targetLufs : state.settings.targetRmsDbfs;
}

export function detentSlots(state: AppState): number[] {
  return state.settings.targetMode === 'lufs' ? state.settings.detentSlotsLufs : state.settings.detentSlotsRms;
}

export function customTargets(state: AppState): number[] {
  return state.settings.targetMode === 'lufs' ? state.settings.customTargetsLufs : state.settings.customTargetsRms;
}

export function sameLevel(a: number, b: number): boolean {
  return Math.abs(a - b) < 0.001;
}

/**
 * Entries wait for a measurement after a change that invalidated them (the target mode, the silence
 * threshold, true peak): with nothing running, the page asks for the analysis itself, as it runs
 * after an import.
 */
export function needsAnalysis(state: AppState | null): boolean {
  return (
    !!state &&
    !state.busy &&
    state.jobKind === 'none' &&
    state.entries.some((entry) => entry.status === 'pending' && !entry.isSilentTrack)
  );
}
