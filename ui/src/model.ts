// Pure state handling: how each document and event changes what the page holds. No signals and no
// DOM here, so the rules are tested on their own.
import { decodePeaks, type Peaks } from './waveform';
import type { AppBusyChanged, AppState, Entry, EntryAnalyzed, JobProgress } from './types';

export interface HeldWaveform {
  /** Which file the peaks belong to; a different file at the same position drops them. */
  signature: string;
  peaks: Peaks;
}

export interface Model {
  state: AppState | null;
  /** Waveforms by entry id: a push leaves out the waveforms the page already holds. */
  waveforms: Map<string, HeldWaveform>;
}

export const emptyModel: Model = { state: null, waveforms: new Map() };

function signatureOf(entry: Entry): string {
  return entry.filename + '\u0000' + entry.relativePath;
}

function keepWaveform(waveforms: Map<string, HeldWaveform>, entry: Entry): void {
  const signature = signatureOf(entry);
  if (entry.waveformPeaks64) {
    waveforms.set(entry.id, { signature, peaks: decodePeaks(entry.waveformPeaks64) });
    return;
  }
  const held = waveforms.get(entry.id);
  if (held && held.signature !== signature) waveforms.delete(entry.id);
}

/** Drops the Base64 text once decoded, so the held document stays small. */
function withoutPeakText(entry: Entry): Entry {
  if (entry.waveformPeaks64 === undefined) return entry;
  const copy = { ...entry };
  delete copy.waveformPeaks64;
  return copy;
}

/** The target label as the native side writes it: "-18.0 RMS", "-14.5 LUFS". */
export function targetLabelOf(document: AppState): string {
  const lufs = document.settings.targetMode === 'lufs';
  const level = lufs ? document.settings.targetLufs : document.settings.targetRmsDbfs;
  return `${level.toFixed(1)} ${lufs ? 'LUFS' : 'RMS'}`;
}

/** An entry as the native side leaves it when the batch is marked for analysis. */
function markedForAnalysis(entry: Entry, document: AppState): Entry {
  if (entry.isSilentTrack || entry.status === 'processing') return entry;
  const marked: Entry = {
    ...entry,
    status: 'pending',
    statusMessage: '',
    targetLabel: targetLabelOf(document),
    measuredAsLufs: document.settings.targetMode === 'lufs',
  };
  delete marked.processed;
  delete marked.exported;
  delete marked.outputPath;
  return marked;
}

/** An "appStateChanged" document: full, or target-change (entries kept, marked for analysis). */
export function applyDocument(model: Model, document: AppState): Model {
  if (!document || typeof document !== 'object' || !document.settings) return model;
  if (document.entriesOmitted) {
    // Sent after a change of target: the native side has marked the batch for a new analysis and
    // dropped the last export, but leaves the entries out. The held entries are marked the same way.
    const previous = model.state;
    const state: AppState = {
      ...document,
      entries: previous ? previous.entries.map((entry) => markedForAnalysis(entry, document)) : [],
    };
    delete state.entriesOmitted;
    delete state.lastExport;
    return { state, waveforms: model.waveforms };
  }
  const entries = Array.isArray(document.entries) ? document.entries : [];
  const waveforms = entries.length === 0 ? new Map<string, HeldWaveform>() : new Map(model.waveforms);
  const ids = new Set<string>();
  for (const entry of entries) {
    keepWaveform(waveforms, entry);
    ids.add(entry.id);
  }
  for (const id of [...waveforms.keys()]) if (!ids.has(id)) waveforms.delete(id);
  return { state: { ...document, entries: entries.map(withoutPeakText) }, waveforms };
}

/** An "entryAnalyzed" event: one entry replaced in place, with its waveform. */
export function applyEntryAnalyzed(model: Model, event: EntryAnalyzed): Model {
  const state = model.state;
  if (!state || !event || !event.entry) return model;
  const index = event.index;
  if (!Number.isInteger(index) || index < 0 || index >= state.entries.length) return model;
  const waveforms = new Map(model.waveforms);
  keepWaveform(waveforms, event.entry);
  const entries = state.entries.slice();
  entries[index] = withoutPeakText(event.entry);
  return { state: { ...state, entries }, waveforms };
}

export function applyBusyChanged(model: Model, event: AppBusyChanged): Model {
  if (!model.state || !event) return model;
  return {
    ...model,
    state: {
      ...model.state,
      busy: !!event.busy,
      hasBatch: !!event.hasBatch,
      jobKind: event.jobKind,
      cancellable: event.busy ? model.state.cancellable : false,
    },
  };
}

export function applyJobProgress(model: Model, event: JobProgress): Model {
  if (!model.state || !event) return model;
  return {
    ...model,
    state: {
      ...model.state,
      busy: !!event.busy,
      cancellable: !!event.cancellable,
      progressDone: event.progressDone,
      progressTotal: event.progressTotal,
      statusText: event.statusText,
      statusLevel: event.statusLevel,
    },
  };
}

export interface GroupSummary {
  key: string;
  levelDb: number;
  /** What the group header shows as its gain; null when no member is planned. */
  gain: GroupGain | null;
  count: number;
}

/**
 * The group gain as the documents carry it. Members without an offset of their own carry exactly
 * the group gain ("group"). When every planned member carries an offset, the documents hold no
 * plain group gain and the page does not work one out: it shows the members' gains as they are,
 * one value when they agree, else their range ("members").
 */
export interface GroupGain {
  lowDb: number;
  highDb: number;
  source: 'group' | 'members';
}

export type ListItem = { kind: 'group'; group: GroupSummary } | { kind: 'entry'; entry: Entry };

/**
 * The rows of the list. In group mode each group (in order of first appearance) gets a header row
 * with the group's level as the document gives it, followed by its members.
 */
export function listItems(state: AppState | null): ListItem[] {
  if (!state) return [];
  if (state.settings.gainMode !== 'group') return state.entries.map((entry) => ({ kind: 'entry', entry }));
  const order: string[] = [];
  const members = new Map<string, Entry[]>();
  for (const entry of state.entries) {
    let list = members.get(entry.groupKey);
    if (!list) {
      list = [];
      members.set(entry.groupKey, list);
      order.push(entry.groupKey);
    }
    list.push(entry);
  }
  const items: ListItem[] = [];
  for (const key of order) {
    const list = members.get(key)!;
    const planned = list.filter((entry) => entry.groupLevelDb > -99.95);
    items.push({
      kind: 'group',
      group: { key, levelDb: planned.length > 0 ? planned[0].groupLevelDb : -100, gain: groupGain(planned), count: list.length },
    });
    for (const entry of list) items.push({ kind: 'entry', entry });
  }
  return items;
}

const SAME_GAIN_DB = 0.001;

function gainSpan(members: Entry[]): { lowDb: number; highDb: number } {
  let lowDb = Infinity;
  let highDb = -Infinity;
  for (const entry of members) {
    lowDb = Math.min(lowDb, entry.appliedGainDb);
    highDb = Math.max(highDb, entry.appliedGainDb);
  }
  return highDb - lowDb <= SAME_GAIN_DB ? { lowDb, highDb: lowDb } : { lowDb, highDb };
}

function groupGain(planned: Entry[]): GroupGain | null {
  if (planned.length === 0) return null;
  const plain = planned.filter((entry) => Math.abs(entry.userOffsetDb) <= SAME_GAIN_DB);
  if (plain.length > 0) {
    const span = gainSpan(plain);
    if (span.lowDb === span.highDb) return { ...span, source: 'group' };
  }
  return { ...gainSpan(planned), source: 'members' };
}

/** Splits what a user pasted into paths: one per line; blank lines and surrounding quotes dropped. */
export function splitPaths(text: string): string[] {
  return text
    .split(/\r?\n/)
    .map((line) => line.trim())
    .map((line) => (line.length >= 2 && /^(['"]).*\1$/.test(line) ? line.slice(1, -1) : line))
    .map((line) => (line.startsWith('file://') ? decodeFileUrl(line) : line))
    .filter((line) => line !== '');
}

function decodeFileUrl(url: string): string {
  try {
    return decodeURIComponent(new URL(url).pathname);
  } catch {
    return url;
  }
}
