// The shapes the native side sends and accepts. Every component reads these types, never raw JSON;
// names and keys are exactly those of the state documents and the native function table.

export type StatusLevel = 'idle' | 'busy' | 'warning' | 'error';
export type JobKind = 'none' | 'import' | 'analyze' | 'preview' | 'export';
export type EntryStatus = 'pending' | 'analyzed' | 'warning' | 'skipped' | 'processing' | 'done' | 'failed';
export type TargetMode = 'rms' | 'lufs';
export type GainMode = 'track' | 'group';
export type ExportVerify = 'off' | 'verify' | 'csv';
export type ExportFormat = 'wav' | 'flac' | 'aiff';
export type ExportBitDepth = 'source' | '16' | '24' | '32';
export type NamingMode = 'keep' | 'suffix';
export type UiTheme = 'light' | 'dark';
export type UiLanguage = 'zh' | 'en';
export type PreviewLane = 'before' | 'after';
export type Transport = 'webkit' | 'websocket' | 'none';

export interface ProcessedMetrics {
  levelDb: number;
  asLufs: boolean;
  peakDb: number;
  deviationDb: number;
  withinTolerance: boolean;
  overCeiling: boolean;
  clipped: boolean;
  message: string;
}

export interface Entry {
  id: string;
  filename: string;
  relativePath: string;
  measuredLevelDb: number;
  measuredAsLufs: boolean;
  measuredLufsApproximate: boolean;
  measuredPeakDb: number;
  appliedGainDb: number;
  predictedPeakDb: number;
  groupKey: string;
  groupLevelDb: number;
  userOffsetDb: number;
  excluded: boolean;
  processed?: ProcessedMetrics;
  exported?: ProcessedMetrics;
  outputPath?: string;
  status: EntryStatus;
  statusMessage: string;
  isSilentTrack: boolean;
  targetLabel: string;
  waveformPeaks64?: string;
  /** Loudness range (LU); null when it cannot be measured. Absent from older native sides. */
  loudnessRange?: number | null;
  /** Loudest momentary (400 ms) and short-term (3 s) loudness (LUFS); null when not measured. */
  maxMomentaryLufs?: number | null;
  maxShortTermLufs?: number | null;
  /** Two identical channels: the file reads 3 dB louder than the same sound as one channel. */
  dualMono?: boolean;
}

export interface Settings {
  targetMode: TargetMode;
  targetRmsDbfs: number;
  targetLufs: number;
  detentSlotsRms: number[];
  detentSlotsLufs: number[];
  customTargetsRms: number[];
  customTargetsLufs: number[];
  maxGainUpDb: number;
  maxGainDownDb: number;
  silenceThresholdDbfs: number;
  useTruePeakForWarning: boolean;
  enforcePeakCeiling: boolean;
  peakCeilingDb: number;
  processedToleranceDb: number;
  gainMode: GainMode;
  exportVerify: ExportVerify;
  exportFormat: ExportFormat;
  exportBitDepth: ExportBitDepth;
  namingMode: NamingMode;
  outputDirectory: string;
  followSystemTheme: boolean;
  uiTheme: UiTheme;
  uiLanguage: UiLanguage;
  /** The delivery preset the settings match, "" for none. */
  deliveryPreset?: DeliveryPresetId | '';
  /** Copy the sources' metadata into the written files. */
  keepMetadata?: boolean;
}

export type DeliveryPresetId = 'ebu' | 'atsc' | 'streaming' | 'podcast' | 'audiobook';

export interface LastExport {
  exported: number;
  failed: number;
  withinTolerance: number;
  offTarget: number;
  overCeiling: number;
  clipped: number;
  verified: number;
  outputDirectory: string;
  reportFiles: string[];
  reportError: string;
  completedAtMs: number;
}

/** The full document, or the target-change document when `entriesOmitted` is true. */
export interface AppState {
  busy: boolean;
  hasBatch: boolean;
  statusText: string;
  statusLevel: StatusLevel;
  jobKind: JobKind;
  progressDone: number;
  progressTotal: number;
  cancellable: boolean;
  exportReady: boolean;
  batchPreviewed: boolean;
  paramsDirty: boolean;
  lastExport?: LastExport;
  appVersion: string;
  settings: Settings;
  entriesOmitted?: boolean;
  entries: Entry[];
}

export interface LightState {
  busy: boolean;
  hasBatch: boolean;
  statusText: string;
}

// Event payloads.
export interface AppBusyChanged {
  busy: boolean;
  hasBatch: boolean;
  jobKind: JobKind;
}

export interface JobProgress {
  busy: boolean;
  cancellable: boolean;
  progressDone: number;
  progressTotal: number;
  statusText: string;
  statusLevel: StatusLevel;
}

export interface PreviewTransport {
  id: string;
  lane: PreviewLane;
  playing: boolean;
  position: number;
  /** The loaded file's length in seconds; 0 when nothing is loaded. */
  lengthSeconds?: number;
}

export interface EntryAnalyzed {
  index: number;
  entry: Entry;
}

export type UpdatePromptKind = 'available' | 'latest' | 'failed';

export interface UpdatePrompt {
  kind: UpdatePromptKind;
  currentVersion: string;
  latestVersion?: string;
  releaseNotes?: string;
  downloadUrl?: string;
}

export interface ChromeMetrics {
  titleBarInset: number;
  windowChromeHeight: number;
  workAreaWidth: number;
  workAreaHeight: number;
}

export interface ConnectionLost {
  reason: string;
}

/** Events from the native side (plus the page API's local "connectionLost"). */
export interface EventPayloads {
  appStateChanged: AppState;
  appBusyChanged: AppBusyChanged;
  jobProgress: JobProgress;
  previewTransport: PreviewTransport;
  entryAnalyzed: EntryAnalyzed;
  updatePrompt: UpdatePrompt;
  windowResizeFinished: boolean;
  connectionLost: ConnectionLost;
}

export type EventName = keyof EventPayloads;

/** Initialisation data as the page API holds it: every value the first element of an array. */
export interface InitialisationData {
  isNative?: [boolean];
  pageBackgroundHex?: [string];
  uiTheme?: [string];
  followSystemTheme?: [boolean];
  uiLanguage?: [string];
  devBuildId?: [string];
  appVersion?: [string];
}

/** window.__QUORVALE__ */
export interface PageApi {
  initialisationData: InitialisationData;
  transport: Transport;
  callNative(name: string, ...args: unknown[]): Promise<unknown>;
  addEventListener(name: string, listener: (payload: unknown) => void): void;
  removeEventListener(name: string, listener: (payload: unknown) => void): void;
  emitEvent(name: string, payload?: unknown): void;
}

declare global {
  interface Window {
    __QUORVALE__?: PageApi;
    presentUpdatePrompt?: (payload: UpdatePrompt) => void;
    __quorvaleApplyNativeChromeMetrics?: (metrics: ChromeMetrics) => void;
  }
}
