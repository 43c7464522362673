// Documents shaped as the native side sends them, for the page's unit tests.
import type { AppState, Entry, Settings } from '../src/types';

export function settings(overrides: Partial<Settings> = {}): Settings {
  return {
    targetMode: 'rms',
    targetRmsDbfs: -18,
    targetLufs: -23,
    detentSlotsRms: [-23, -20, -18],
    detentSlotsLufs: [-24, -23, -18],
    customTargetsRms: [],
    customTargetsLufs: [],
    maxGainUpDb: 24,
    maxGainDownDb: 24,
    silenceThresholdDbfs: -60,
    useTruePeakForWarning: true,
    enforcePeakCeiling: true,
    peakCeilingDb: -1,
    processedToleranceDb: 0.5,
    gainMode: 'track',
    exportVerify: 'csv',
    exportFormat: 'wav',
    exportBitDepth: 'source',
    namingMode: 'keep',
    outputDirectory: '',
    followSystemTheme: false,
    uiTheme: 'light',
    uiLanguage: 'en',
    ...overrides,
  };
}

/** Base64 of `count` bytes rising 0…255, the way "waveformPeaks64" carries them. */
export function peaks64(count = 512, scale = 1): string {
  let binary = '';
  for (let i = 0; i < count; ++i) binary += String.fromCharCode(Math.round(((i % 256) / 255) * 255 * scale));
  return btoa(binary);
}

export function entry(index: number, overrides: Partial<Entry> = {}): Entry {
  return {
    id: String(index),
    filename: `Take ${index}.wav`,
    relativePath: `Session/Take ${index}.wav`,
    measuredLevelDb: -24.25,
    measuredAsLufs: false,
    measuredLufsApproximate: false,
    measuredPeakDb: -6.5,
    appliedGainDb: 6.25,
    predictedPeakDb: -0.25,
    groupKey: 'Session',
    groupLevelDb: -100,
    userOffsetDb: 0,
    excluded: false,
    status: 'analyzed',
    statusMessage: '',
    isSilentTrack: false,
    targetLabel: '-18.0 RMS',
    ...overrides,
  };
}

export function document(entries: Entry[], overrides: Partial<AppState> = {}): AppState {
  return {
    busy: false,
    hasBatch: entries.length > 0,
    statusText: 'Ready',
    statusLevel: 'idle',
    jobKind: 'none',
    progressDone: 0,
    progressTotal: 0,
    cancellable: false,
    exportReady: false,
    batchPreviewed: false,
    paramsDirty: false,
    appVersion: '0.8.3',
    settings: settings(),
    entries,
    ...overrides,
  };
}
