import { describe, expect, it } from 'vitest';
import { axisFraction, columnHeights, decodePeaks } from '../src/waveform';
import { peaks64 } from './fixtures';

describe('waveform decoding', () => {
  it('turns each Base64 byte into one peak', () => {
    expect([...decodePeaks(btoa(String.fromCharCode(0, 128, 255)))]).toEqual([0, 128, 255]);
  });

  it('reads a full 512-peak waveform from its 684 characters', () => {
    const text = peaks64(512);
    expect(text).toHaveLength(684);
    const peaks = decodePeaks(text);
    expect(peaks).toHaveLength(512);
    expect(peaks[255]).toBe(255);
    expect(peaks[256]).toBe(0);
  });

  it.each([undefined, '', '***not base64***'])('gives no peaks for %j', (text) => {
    expect(decodePeaks(text)).toHaveLength(0);
  });
});

describe('waveform placement', () => {
  it('maps dBFS onto one drawn axis from −48 to +6, with room above full scale', () => {
    expect(axisFraction(6)).toBe(1);
    expect(axisFraction(12)).toBe(1);
    expect(axisFraction(0)).toBeCloseTo(48 / 54);
    expect(axisFraction(-21)).toBeCloseTo(0.5);
    expect(axisFraction(-48)).toBe(0);
    expect(axisFraction(-100)).toBe(0);
    expect(axisFraction(Number.NEGATIVE_INFINITY)).toBe(0);
  });

  it('draws a quiet file clearly lower than a loud one, and the ceiling inside the picture', () => {
    const flat = new Uint8Array(64).fill(255);
    const quiet = columnHeights(flat, 8, -29.6);
    const loud = columnHeights(flat, 8, -7.3);
    expect(quiet[0]).toBeLessThan(0.5 * loud[0]);
    const ceiling = axisFraction(-1);
    expect(ceiling).toBeGreaterThan(loud[0]);
    expect(ceiling).toBeLessThan(0.95);
    // A planned gain of +9 dB on the loud file passes the ceiling by the same 2.7 dB on the axis.
    const raised = columnHeights(flat, 8, -7.3 + 9);
    expect(raised[0]).toBeGreaterThan(ceiling);
    expect(raised[0] - ceiling).toBeCloseTo(2.7 / 54);
  });

  it('puts the loudest column at the given peak, and moves with the planned gain', () => {
    const peaks = new Uint8Array([0, 64, 255, 128]);
    const before = columnHeights(peaks, 4, -12);
    const after = columnHeights(peaks, 4, -6);
    expect(before[2]).toBeCloseTo(axisFraction(-12));
    expect(after[2]).toBeCloseTo(axisFraction(-6));
    // Half the loudest value sits about 6 dB lower.
    expect(before[3]).toBeCloseTo(axisFraction(-12 + 20 * Math.log10(128 / 255)));
    expect(before[0]).toBe(0);
  });

  it('keeps the largest peak when several fall into one column', () => {
    const peaks = new Uint8Array([10, 255, 20, 30]);
    const heights = columnHeights(peaks, 2, 0);
    expect(heights[0]).toBeCloseTo(axisFraction(0));
    expect(heights[1]).toBeLessThan(heights[0]);
  });
});
