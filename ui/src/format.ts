// Number formatting for levels, gains and times. The page shows values as the documents give them:
// one decimal, a true minus sign, signed gains, "≈" for approximate loudness, "−∞" for no level.

/** The documents use -100 dB for "no level at all" (silence or not measured). */
export const NO_LEVEL_DB = -100;

const MINUS = '\u2212';

export function isNoLevel(db: number): boolean {
  return !Number.isFinite(db) || db <= NO_LEVEL_DB + 0.05;
}

function fixed(value: number, decimals: number): string {
  // Rounds half away from zero the way a reader expects, and never shows "-0.0".
  const text = Math.abs(value).toFixed(decimals);
  const zero = Number(text) === 0;
  return (value < 0 && !zero ? MINUS : '') + text;
}

/** A level in dB: "−23.0", "−∞" for no level. */
export function formatDb(db: number, decimals = 1): string {
  if (isNoLevel(db)) return MINUS + '\u221E';
  return fixed(db, decimals);
}

/** A signed gain: "+4.5", "−3.4", "0.0". */
export function formatGain(db: number, decimals = 1): string {
  if (!Number.isFinite(db)) return MINUS + '\u221E';
  const text = fixed(db, decimals);
  return Number(Math.abs(db).toFixed(decimals)) === 0 ? text : db > 0 ? '+' + text : text;
}

/** A level with its approximate mark: "≈−23.0". */
export function formatLevel(db: number, approximate: boolean): string {
  const text = formatDb(db);
  return approximate && !isNoLevel(db) ? '\u2248' + text : text;
}

export function levelUnit(asLufs: boolean): string {
  return asLufs ? 'LUFS' : 'dBFS RMS';
}

export function peakUnit(truePeak: boolean): string {
  return truePeak ? 'dBTP' : 'dBFS';
}

/** "−23.0 LUFS" */
export function formatTarget(db: number, mode: 'rms' | 'lufs'): string {
  return formatDb(db) + ' ' + levelUnit(mode === 'lufs');
}

/** mm:ss, or "--:--" when the time is not known. */
export function formatTime(seconds: number | undefined): string {
  if (seconds === undefined || !Number.isFinite(seconds) || seconds < 0) return '--:--';
  // Half a millisecond absorbs the float error of a length computed from frames and a rate, so
  // an eight-second file reads 00:08, not 00:07.
  const whole = Math.floor(seconds + 0.0005);
  const minutes = Math.floor(whole / 60);
  const rest = whole % 60;
  return String(minutes).padStart(2, '0') + ':' + String(rest).padStart(2, '0');
}

/** Reads a number typed by a user, accepting the true minus sign and a decimal comma. */
export function parseDbInput(text: string): number | null {
  const cleaned = text.trim().replace(/\u2212/g, '-').replace(',', '.').replace(/\s*(db|dbfs|lufs|rms|dbtp)$/i, '');
  if (cleaned === '' || !/^[+-]?\d+(\.\d+)?$|^[+-]?\.\d+$/.test(cleaned)) return null;
  const value = Number(cleaned);
  return Number.isFinite(value) ? value : null;
}

// Characters that reorder or hide the text around them (bidirectional overrides, embeddings and
// isolates, control codes). A file name is shown with them spelled out, so "evil\u202Egnp.wav" cannot
// pass for "evilvaw.png".
const HIDDEN_CHARACTERS = /[\u0000-\u001f\u007f-\u009f\u202a-\u202e\u2066-\u2069]/g;

export function visibleName(name: string): string {
  return name.replace(HIDDEN_CHARACTERS, (c) => `[U+${c.charCodeAt(0).toString(16).toUpperCase().padStart(4, '0')}]`);
}
