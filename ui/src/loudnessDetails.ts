// An entry's loudness details as the documents give them: loudness range, and the loudest momentary
// and short-term loudness. Shown only for a measured entry that carries at least one of them.
import { formatDb } from './format';
import type { Entry } from './types';

export type DetailKey = 'lra' | 'maxMomentary' | 'maxShortTerm';

export interface DetailLine {
  key: DetailKey;
  /** "6.2", "−14.1"; "—" when the native side sent null. */
  value: string;
  unit: 'LU' | 'LUFS';
  known: boolean;
}

const DASH = '—';

function line(key: DetailKey, value: number | null | undefined, unit: DetailLine['unit']): DetailLine {
  const known = typeof value === 'number' && Number.isFinite(value);
  return { key, value: known ? formatDb(value) : DASH, unit, known };
}

/** The three lines, or null when the entry is not measured or carries none of them. */
export function loudnessDetails(entry: Entry | undefined): DetailLine[] | null {
  if (!entry || entry.status === 'pending' || entry.isSilentTrack) return null;
  const lines = [
    line('lra', entry.loudnessRange, 'LU'),
    line('maxMomentary', entry.maxMomentaryLufs, 'LUFS'),
    line('maxShortTerm', entry.maxShortTermLufs, 'LUFS'),
  ];
  return lines.some((l) => l.known) ? lines : null;
}
