import { describe, expect, it } from 'vitest';
import {
  applyBusyChanged,
  applyDocument,
  applyEntryAnalyzed,
  applyJobProgress,
  emptyModel,
  listItems,
  splitPaths,
} from '../src/model';
import { document, entry, peaks64, settings } from './fixtures';

describe('state documents', () => {
  it('holds a full document and decodes each waveform once', () => {
    const model = applyDocument(emptyModel, document([entry(0, { waveformPeaks64: peaks64() }), entry(1)]));
    expect(model.state!.entries.map((e) => e.id)).toEqual(['0', '1']);
    expect(model.waveforms.get('0')!.peaks).toHaveLength(512);
    expect(model.waveforms.has('1')).toBe(false);
    // The Base64 text is not kept in the held document.
    expect(model.state!.entries[0].waveformPeaks64).toBeUndefined();
  });

  it('keeps a waveform the next push leaves out for the same file', () => {
    const first = applyDocument(emptyModel, document([entry(0, { waveformPeaks64: peaks64() })]));
    const second = applyDocument(first, document([entry(0, { appliedGainDb: 3 })]));
    expect(second.waveforms.get('0')!.peaks).toBe(first.waveforms.get('0')!.peaks);
    expect(second.state!.entries[0].appliedGainDb).toBe(3);
  });

  it('drops a waveform when another file takes the position, and all of them when the batch empties', () => {
    const first = applyDocument(emptyModel, document([entry(0, { waveformPeaks64: peaks64() }), entry(1, { waveformPeaks64: peaks64() })]));
    const replaced = applyDocument(first, document([entry(0, { filename: 'Other.wav', relativePath: 'Other.wav' }), entry(1)]));
    expect(replaced.waveforms.has('0')).toBe(false);
    expect(replaced.waveforms.has('1')).toBe(true);
    const emptied = applyDocument(replaced, document([]));
    expect(emptied.waveforms.size).toBe(0);
    expect(emptied.state!.hasBatch).toBe(false);
  });

  it('keeps the entries under a target-change document, marked for analysis as the native side marks them', () => {
    const lastExport = {
      exported: 2, failed: 0, withinTolerance: 2, offTarget: 0, overCeiling: 0, clipped: 0, verified: 2,
      outputDirectory: '/out', reportFiles: ['/out/report.csv'], reportError: '', completedAtMs: 5,
    };
    const processed = {
      levelDb: -18, asLufs: false, peakDb: -3, deviationDb: 0, withinTolerance: true, overCeiling: false, clipped: false, message: '',
    };
    const full = applyDocument(
      emptyModel,
      document(
        [
          entry(0, { status: 'done', processed, outputPath: '/out/a.wav', statusMessage: 'Gain clamped' }),
          entry(1, { isSilentTrack: true, status: 'skipped', statusMessage: 'Silent' }),
        ],
        { lastExport },
      ),
    );
    const change = applyDocument(
      full,
      document([], { entriesOmitted: true, settings: settings({ targetMode: 'lufs', targetLufs: -14.5 }) }),
    );
    expect(change.state!.entries).toHaveLength(2);
    expect(change.state!.settings.targetLufs).toBe(-14.5);
    expect(change.state!.entries[0]).toMatchObject({ status: 'pending', statusMessage: '', targetLabel: '-14.5 LUFS', measuredAsLufs: true });
    expect(change.state!.entries[0].processed).toBeUndefined();
    expect(change.state!.entries[0].outputPath).toBeUndefined();
    expect(change.state!.entries[0].measuredLevelDb).toBe(-24.25);
    expect(change.state!.entries[1]).toEqual(full.state!.entries[1]);
    expect(change.state!.lastExport).toBeUndefined();
    expect(change.state!.entriesOmitted).toBeUndefined();
  });

  it('ignores a document without settings', () => {
    const full = applyDocument(emptyModel, document([entry(0)]));
    expect(applyDocument(full, {} as never)).toBe(full);
  });

  it('replaces one analysed entry in place, with its waveform', () => {
    const full = applyDocument(emptyModel, document([entry(0, { status: 'pending' }), entry(1, { status: 'pending' })]));
    const next = applyEntryAnalyzed(full, { index: 1, entry: entry(1, { status: 'warning', waveformPeaks64: peaks64(8) }) });
    expect(next.state!.entries.map((e) => e.status)).toEqual(['pending', 'warning']);
    expect(next.waveforms.get('1')!.peaks).toHaveLength(8);
    expect(applyEntryAnalyzed(full, { index: 7, entry: entry(7) })).toBe(full);
    expect(applyEntryAnalyzed(full, { index: -1, entry: entry(0) })).toBe(full);
  });

  it('follows busy and progress events between documents', () => {
    const full = applyDocument(emptyModel, document([entry(0)]));
    const busy = applyBusyChanged(full, { busy: true, hasBatch: true, jobKind: 'preview' });
    expect(busy.state!.busy).toBe(true);
    expect(busy.state!.jobKind).toBe('preview');
    const progress = applyJobProgress(busy, {
      busy: true, cancellable: true, progressDone: 3, progressTotal: 10, statusText: 'Processing… 3 / 10', statusLevel: 'busy',
    });
    expect(progress.state!).toMatchObject({ progressDone: 3, progressTotal: 10, cancellable: true, statusLevel: 'busy' });
    const idle = applyBusyChanged(progress, { busy: false, hasBatch: true, jobKind: 'none' });
    expect(idle.state!.cancellable).toBe(false);
    expect(applyBusyChanged(emptyModel, { busy: true, hasBatch: false, jobKind: 'import' })).toBe(emptyModel);
  });
});

describe('list rows', () => {
  it('lists entries alone in track mode', () => {
    const items = listItems(document([entry(0), entry(1)]).valueOf() as never);
    expect(items.map((item) => item.kind)).toEqual(['entry', 'entry']);
  });

  it('adds a header per group in order of first appearance, with the level the document gives', () => {
    const state = document(
      [
        entry(0, { groupKey: 'Drums', groupLevelDb: -22.04, appliedGainDb: 4.04 }),
        entry(1, { groupKey: 'Vox', groupLevelDb: -30, appliedGainDb: 12 }),
        entry(2, { groupKey: 'Drums', groupLevelDb: -22.04, appliedGainDb: 7.04, userOffsetDb: 3 }),
        entry(3, { groupKey: 'Vox', groupLevelDb: -30, appliedGainDb: 10, userOffsetDb: 0, statusMessage: 'pulled back' }),
      ],
      { settings: settings({ gainMode: 'group' }) },
    );
    const items = listItems(state);
    expect(items.map((item) => (item.kind === 'group' ? `g:${item.group.key}` : item.entry.id))).toEqual([
      'g:Drums', '0', '2', 'g:Vox', '1', '3',
    ]);
    const drums = items[0].kind === 'group' ? items[0].group : null;
    expect(drums).toEqual({ key: 'Drums', levelDb: -22.04, gain: { lowDb: 4.04, highDb: 4.04, source: 'group' }, count: 2 });
    // Members without an offset disagree: no single group gain, the members' range instead.
    const vox = items[3].kind === 'group' ? items[3].group : null;
    expect(vox!.gain).toEqual({ lowDb: 10, highDb: 12, source: 'members' });
  });

  it.each([
    ['one member, with an offset', [{ appliedGainDb: -1, userOffsetDb: 1.5 }], { lowDb: -1, highDb: -1, source: 'members' }],
    ['members with offsets', [{ appliedGainDb: -1, userOffsetDb: 1.5 }, { appliedGainDb: -4, userOffsetDb: -1.5 }], { lowDb: -4, highDb: -1, source: 'members' }],
    ['an unplanned member', [{ appliedGainDb: 0, groupLevelDb: -100 }], null],
    ['an excluded member beside a plain one', [{ appliedGainDb: 0, groupLevelDb: -100, excluded: true }, { appliedGainDb: -2.5 }], { lowDb: -2.5, highDb: -2.5, source: 'group' }],
  ])('shows a gain on the group header with %s', (_, members, gain) => {
    const state = document(
      members.map((fields, i) => entry(i, { groupKey: 'Drums', groupLevelDb: -18, ...fields })),
      { settings: settings({ gainMode: 'group' }) },
    );
    const header = listItems(state)[0];
    expect(header.kind === 'group' ? header.group.gain : undefined).toEqual(gain);
  });
});

describe('typed paths', () => {
  it.each([
    ['/a/b.wav', ['/a/b.wav']],
    ['  /a/b.wav  \n\n /c d/e.wav\r\n', ['/a/b.wav', '/c d/e.wav']],
    ['"/quoted path/x.wav"\n\'/single/y.wav\'', ['/quoted path/x.wav', '/single/y.wav']],
    ['file:///home/me/My%20Take.wav', ['/home/me/My Take.wav']],
    ['   \n  ', []],
  ])('%j gives %j', (text, paths) => {
    expect(splitPaths(text)).toEqual(paths);
  });
});
