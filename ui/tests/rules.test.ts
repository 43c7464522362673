import { describe, expect, it } from 'vitest';
import {
  afterLaneAvailable,
  canCancel,
  canExclude,
  canExport,
  canPlay,
  canPreview,
  refusedWhileBusy,
  steppedOffset,
  steppedTarget,
} from '../src/rules';
import { verdictOf } from '../src/verdict';
import { document, entry } from './fixtures';
import type { ProcessedMetrics } from '../src/types';

describe('busy rules', () => {
  it.each([
    ['setEntryOffset', true],
    ['setGainMode', true],
    ['setUiLanguage', true],
    ['analyzeAll', true],
    ['playPreview', true],
    ['seekPreview', true],
    ['pausePreview', false],
    ['stopPreview', false],
    ['setPreviewLane', false],
    ['setUiTheme', false],
    ['cancelJob', false],
    ['importPaths', false],
    ['openExternalUrl', false],
  ])('%s refused while busy: %s', (name, refused) => {
    expect(refusedWhileBusy(name, true)).toBe(refused);
    expect(refusedWhileBusy(name, false)).toBe(false);
  });

  it('offers preview, export and cancel only when the document allows them', () => {
    const idle = document([entry(0)]);
    expect(canPreview(idle)).toBe(true);
    expect(canPreview(document([entry(0, { excluded: true }), entry(1, { isSilentTrack: true })]))).toBe(false);
    expect(canPreview(document([entry(0)], { busy: true }))).toBe(false);
    expect(canExport(idle)).toBe(false);
    expect(canExport(document([entry(0)], { exportReady: true }))).toBe(true);
    expect(canExport(document([entry(0)], { exportReady: true, busy: true }))).toBe(false);
    expect(canCancel(document([entry(0)], { busy: true, cancellable: true }))).toBe(true);
    expect(canCancel(document([entry(0)], { busy: true, cancellable: false }))).toBe(false);
    expect(canCancel(null)).toBe(false);
  });

  it('never excludes a silent entry, and nothing while busy', () => {
    expect(canExclude(entry(0), false)).toBe(true);
    expect(canExclude(entry(0), true)).toBe(false);
    expect(canExclude(entry(0, { isSilentTrack: true }), false)).toBe(false);
  });
});

describe('lane rules', () => {
  it.each([
    ['analyzed', false],
    ['warning', false],
    ['processing', false],
    ['failed', false],
    ['done', true],
  ] as const)('after lane for a %s entry: %s', (status, available) => {
    expect(afterLaneAvailable(entry(0, { status }))).toBe(available);
  });

  it('never plays a silent entry, and never while busy', () => {
    expect(afterLaneAvailable(entry(0, { status: 'done', isSilentTrack: true }))).toBe(false);
    expect(canPlay(entry(0), false)).toBe(true);
    expect(canPlay(entry(0), true)).toBe(false);
    expect(canPlay(entry(0, { isSilentTrack: true }), false)).toBe(false);
    expect(canPlay(undefined, false)).toBe(false);
  });
});

describe('steps', () => {
  it.each([
    [0, 1, 0.5],
    [0, -1, -0.5],
    [23.75, 1, 24],
    [24, 1, 24],
    [-24, -1, -24],
    [1.2, 1, 1.5],
  ] as const)('offset %s stepped %s asks for %s', (from, direction, to) => {
    expect(steppedOffset(from, direction)).toBe(to);
  });

  it.each([
    [-18, 1, -17.5],
    [-0.5, 1, 0],
    [0, 1, 0],
    [-60, -1, -60],
  ] as const)('target %s stepped %s asks for %s', (from, direction, to) => {
    expect(steppedTarget(from, direction)).toBe(to);
  });
});

function metrics(overrides: Partial<ProcessedMetrics>): ProcessedMetrics {
  return {
    levelDb: -18, asLufs: false, peakDb: -3, deviationDb: 0, withinTolerance: true, overCeiling: false, clipped: false,
    message: '', ...overrides,
  };
}

describe('verdicts', () => {
  it.each([
    [{ isSilentTrack: true, status: 'skipped' }, 'muted', 'verdict.silent'],
    [{ excluded: true, status: 'skipped' }, 'muted', 'verdict.excluded'],
    [{ status: 'pending' }, 'muted', 'verdict.pending'],
    [{ status: 'processing' }, 'busy', 'verdict.processing'],
    [{ status: 'failed', statusMessage: 'Failed to read source audio' }, 'error', 'verdict.failed'],
    [{ status: 'analyzed' }, 'ok', 'verdict.analyzed'],
    [{ status: 'warning', statusMessage: 'Gain clamped' }, 'warn', 'verdict.warning'],
    [{ status: 'done', processed: metrics({}) }, 'ok', 'verdict.onTarget'],
    [{ status: 'done', processed: metrics({ withinTolerance: false, deviationDb: -4.7 }) }, 'warn', 'verdict.offTarget'],
    [{ status: 'done', processed: metrics({ overCeiling: true, withinTolerance: false }) }, 'warn', 'verdict.overCeiling'],
    [{ status: 'done', processed: metrics({ clipped: true, overCeiling: true }) }, 'error', 'verdict.clipped'],
    // The exported measurement wins over the preview render.
    [{ status: 'done', processed: metrics({ clipped: true }), exported: metrics({}) }, 'ok', 'verdict.onTarget'],
  ] as const)('%j is %s / %s', (overrides, tone, label) => {
    const verdict = verdictOf(entry(0, overrides as never), 0.5);
    expect(verdict.tone).toBe(tone);
    expect(verdict.label).toBe(label);
  });

  it('explains itself with the reasons and the native messages', () => {
    const verdict = verdictOf(
      entry(0, {
        status: 'done',
        statusMessage: 'Gain clamped',
        processed: metrics({ withinTolerance: false, deviationDb: -4.7, message: 'Off target -4.7 dB' }),
      }),
      0.5,
    );
    expect(verdict.reasons).toEqual([{ key: 'verdict.tip.offTarget', params: { deviation: '\u22124.7' } }]);
    expect(verdict.messages).toEqual(['Off target -4.7 dB', 'Gain clamped']);
  });
});
