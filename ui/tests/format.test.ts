import { describe, expect, it } from 'vitest';
import {
  formatDb,
  formatGain,
  formatLevel,
  formatTarget,
  formatTime,
  levelUnit,
  parseDbInput,
  peakUnit,
  visibleName,
} from '../src/format';
import { allTables, textFor } from '../src/i18n';

const M = '\u2212';

describe('level and gain formatting', () => {
  it.each([
    [-23, `${M}23.0`],
    [-18.25, `${M}18.3`],
    [-0.04, '0.0'],
    [0, '0.0'],
    [3.14159, '3.1'],
    [-100, `${M}∞`],
    [-120, `${M}∞`],
    [Number.NEGATIVE_INFINITY, `${M}∞`],
    [Number.NaN, `${M}∞`],
  ])('level %s reads %s', (value, text) => {
    expect(formatDb(value)).toBe(text);
  });

  it.each([
    [4.5, '+4.5'],
    [-3.4, `${M}3.4`],
    [0, '0.0'],
    [-0.01, '0.0'],
    [24, '+24.0'],
  ])('gain %s reads %s', (value, text) => {
    expect(formatGain(value)).toBe(text);
  });

  it('marks approximate loudness, but not silence', () => {
    expect(formatLevel(-23.04, true)).toBe(`≈${M}23.0`);
    expect(formatLevel(-23.04, false)).toBe(`${M}23.0`);
    expect(formatLevel(-100, true)).toBe(`${M}∞`);
  });

  it('names the units of levels and peaks', () => {
    expect(levelUnit(true)).toBe('LUFS');
    expect(levelUnit(false)).toBe('dBFS RMS');
    expect(peakUnit(true)).toBe('dBTP');
    expect(peakUnit(false)).toBe('dBFS');
    expect(formatTarget(-23, 'lufs')).toBe(`${M}23.0 LUFS`);
    expect(formatTarget(-18, 'rms')).toBe(`${M}18.0 dBFS RMS`);
  });

  it.each([
    [0, '00:00'],
    [41.9, '00:41'],
    [192, '03:12'],
    [7.99999, '00:08'],
    [3600, '60:00'],
    [undefined, '--:--'],
    [-1, '--:--'],
  ])('time %s reads %s', (seconds, text) => {
    expect(formatTime(seconds)).toBe(text);
  });

  it.each([
    ['-23', -23],
    [`${M}14.5`, -14.5],
    ['-14,5', -14.5],
    [' -20.0 LUFS ', -20],
    ['+3', 3],
    ['.5', 0.5],
    ['', null],
    ['abc', null],
    ['1e3', null],
    ['--3', null],
  ])('typed %j reads %s', (text, value) => {
    expect(parseDbInput(text)).toBe(value);
  });
});

describe('hostile names', () => {
  it('spells out characters that reorder or hide text and keeps everything else', () => {
    expect(visibleName('evil\u202Egnp.wav')).toBe('evil[U+202E]gnp.wav');
    expect(visibleName('a\u2066b\u2069c')).toBe('a[U+2066]b[U+2069]c');
    expect(visibleName('line\nbreak')).toBe('line[U+000A]break');
    expect(visibleName('<img src=x onerror=alert(1)>.wav')).toBe('<img src=x onerror=alert(1)>.wav');
    expect(visibleName('人声 主唱.wav')).toBe('人声 主唱.wav');
    expect(visibleName('שיר.wav')).toBe('שיר.wav');
  });
});

describe('text tables', () => {
  it('hold the same keys and the same placeholders in both languages', () => {
    const { en, zh } = allTables();
    expect(Object.keys(zh).sort()).toEqual(Object.keys(en).sort());
    const placeholders = (text: string) => (text.match(/\{\w+\}/g) ?? []).sort();
    for (const key of Object.keys(en) as (keyof typeof en)[]) {
      expect(placeholders(zh[key]), key).toEqual(placeholders(en[key]));
      expect(zh[key].trim(), key).not.toBe('');
    }
  });

  it('spell English the American way throughout, as the native texts do', () => {
    const english = Object.values(allTables().en).join('\n');
    expect(english).not.toMatch(/analys(e|ed|ing)\b|levell|requantis|normalis|colour|behaviour/i);
  });

  it('fills placeholders in either language and leaves unknown ones visible', () => {
    expect(textFor('en', 'verdict.offTarget', { deviation: formatGain(-4.7) })).toBe(`Off ${M}4.7`);
    expect(textFor('zh', 'verdict.offTarget', { deviation: formatGain(-4.7) })).toBe(`偏差 ${M}4.7`);
    expect(textFor('en', 'list.peak.tip', { before: formatDb(-6.3), after: formatDb(-1), unit: peakUnit(true) })).toBe(
      `Peak ${M}6.3 → ${M}1.0 dBTP after gain`,
    );
    expect(textFor('zh', 'list.peak.tip', { before: formatDb(-6.3), after: formatDb(-1), unit: peakUnit(false) })).toBe(
      `峰值 ${M}6.3 → 增益后 ${M}1.0 dBFS`,
    );
    expect(textFor('en', 'status.progress', { done: 3 })).toBe('3 / {total}');
  });
});
