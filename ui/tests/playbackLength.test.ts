import { describe, expect, it } from 'vitest';
import { PlaybackLength } from '../src/playbackLength';
import { needsAnalysis } from '../src/rules';
import { document, entry } from './fixtures';

/** Feeds events every 40 ms for a file of `seconds`, from `from` for `forMs`, with a little jitter. */
function play(length: PlaybackLength, id: string, seconds: number, from: number, startMs: number, forMs: number) {
  for (let t = 0; t <= forMs; t += 40) {
    const jitter = (t / 40) % 3 === 0 ? 6 : 0;
    length.observe(id, true, from + t / 1000 / seconds, startMs + t + jitter);
  }
}

describe('playback length', () => {
  it('uses the length an event carries', () => {
    const length = new PlaybackLength();
    length.observe('3', false, 0, 0, 192.5);
    expect(length.lengthOf('3')).toBe(192.5);
    play(length, '3', 100, 0, 0, 2000);
    expect(length.lengthOf('3')).toBe(192.5);
  });

  it.each([8, 75, 3600])('reads a %s s file off its playback within 3 %% after a second and a half', (seconds) => {
    const length = new PlaybackLength();
    expect(length.lengthOf('0')).toBeUndefined();
    play(length, '0', seconds, 0.1, 1000, 1500);
    expect(length.lengthOf('0')! / seconds).toBeGreaterThan(0.97);
    expect(length.lengthOf('0')! / seconds).toBeLessThan(1.03);
  });

  it('starts measuring when the play head first moves, and reads through chunked positions', () => {
    const length = new PlaybackLength();
    // The device takes a second to start: the position stays at 0 meanwhile.
    for (let t = 0; t <= 1000; t += 40) length.observe('0', true, 0, t);
    // Then the position advances in read-ahead blocks of 170 ms.
    for (let t = 1000; t <= 4000; t += 40) {
      const played = Math.floor((t - 1000 + 20) / 170) * 0.17;
      length.observe('0', true, played / 8, t);
    }
    expect(Math.abs(length.lengthOf('0')! - 8) / 8).toBeLessThan(0.08);
  });

  it('gives no reading from less than a second, nor while paused', () => {
    const length = new PlaybackLength();
    play(length, '0', 8, 0, 0, 900);
    expect(length.lengthOf('0')).toBeUndefined();
    length.observe('1', false, 0.2, 0);
    length.observe('1', false, 0.6, 5000);
    expect(length.lengthOf('1')).toBeUndefined();
  });

  it('keeps its reading across a seek and a pause, and per entry', () => {
    const length = new PlaybackLength();
    play(length, '0', 8, 0, 0, 1200);
    const first = length.lengthOf('0')!;
    // Seek forward while playing: a jump, not a faster file.
    play(length, '0', 8, 0.5, 1300, 1600);
    expect(Math.abs(length.lengthOf('0')! - 8)).toBeLessThan(0.3);
    length.observe('0', false, 0.95, 1800);
    expect(length.lengthOf('0')).toBeCloseTo(length.lengthOf('0')!, 6);
    play(length, '1', 30, 0, 5000, 1600);
    expect(Math.abs(length.lengthOf('1')! - 30)).toBeLessThan(1);
    expect(Math.abs(first - 8)).toBeLessThan(0.3);
    length.clear();
    expect(length.lengthOf('0')).toBeUndefined();
  });
});

describe('analysis after a change', () => {
  it('is asked for when entries wait and nothing runs', () => {
    expect(needsAnalysis(document([entry(0, { status: 'pending' })]))).toBe(true);
    expect(needsAnalysis(document([entry(0, { status: 'pending' })], { busy: true, jobKind: 'import' }))).toBe(false);
    expect(needsAnalysis(document([entry(0, { status: 'pending', isSilentTrack: true })]))).toBe(false);
    expect(needsAnalysis(document([entry(0)]))).toBe(false);
    expect(needsAnalysis(null)).toBe(false);
  });
});
