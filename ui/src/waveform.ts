// Waveform data and drawing. The document's waveform is a relative shape (loudest bucket = 1.0); it
// is placed on a dBFS axis so that its top sits at the peak the document reports, before and after
// the planned gain. The page draws these values; it does not derive any level from them.

export type Peaks = Uint8Array;

/** Decodes "waveformPeaks64" (standard Base64 of one byte per peak); empty on malformed input. */
export function decodePeaks(base64: string | undefined): Peaks {
  if (!base64) return new Uint8Array(0);
  let binary: string;
  try {
    binary = atob(base64);
  } catch {
    return new Uint8Array(0);
  }
  const bytes = new Uint8Array(binary.length);
  for (let i = 0; i < binary.length; ++i) bytes[i] = binary.charCodeAt(i);
  return bytes;
}

// Every waveform, small or large, is drawn on this one dBFS axis, so a quiet file looks quiet
// beside a loud one and the ceiling sits at the same height in every row. The axis reaches above
// full scale so that a planned gain pushing a peak over 0 dBFS shows, and the ceiling line stands
// inside the picture instead of on its edge. 48 dB below full scale is where a row's few pixels
// stop telling levels apart.
/** Bottom of the drawn dB axis. */
export const AXIS_FLOOR_DB = -48;
/** Top of the drawn dB axis. */
export const AXIS_TOP_DB = 6;

/** Height fraction (0 at the centre line, 1 at the top of the axis) of a level in dBFS. */
export function axisFraction(db: number): number {
  if (!Number.isFinite(db) || db <= AXIS_FLOOR_DB) return 0;
  if (db >= AXIS_TOP_DB) return 1;
  return (db - AXIS_FLOOR_DB) / (AXIS_TOP_DB - AXIS_FLOOR_DB);
}

/**
 * Heights for `columns` columns: the relative shape (byte / 255) shifted so its loudest point sits at
 * `topDb`. Several peaks falling into one column keep the largest.
 */
export function columnHeights(peaks: Peaks, columns: number, topDb: number): Float32Array {
  const heights = new Float32Array(Math.max(0, columns));
  if (peaks.length === 0 || columns <= 0 || !Number.isFinite(topDb)) return heights;
  for (let c = 0; c < columns; ++c) {
    const from = Math.floor((c * peaks.length) / columns);
    const to = Math.max(from + 1, Math.floor(((c + 1) * peaks.length) / columns));
    let largest = 0;
    for (let i = from; i < to && i < peaks.length; ++i) largest = Math.max(largest, peaks[i]);
    const relative = largest / 255;
    heights[c] = relative > 0 ? axisFraction(topDb + 20 * Math.log10(relative)) : 0;
  }
  return heights;
}

export interface WaveformColours {
  fill: string;
  outline: string;
  over: string;
  ceiling: string;
  centre: string;
}

export interface WaveformPicture {
  peaks: Peaks;
  /** Peak before the gain, dBFS (measured). */
  peakDb: number;
  /** Peak after the planned gain, dBFS (predicted), or null to draw only the source. */
  afterPeakDb: number | null;
  ceilingDb: number | null;
  colours: WaveformColours;
}

/** Sizes the canvas backing store to its CSS size times the device pixel ratio; true if changed. */
export function fitCanvas(canvas: HTMLCanvasElement, cssWidth: number, cssHeight: number): boolean {
  const ratio = (typeof window !== 'undefined' && window.devicePixelRatio) || 1;
  const width = Math.max(1, Math.round(cssWidth * ratio));
  const height = Math.max(1, Math.round(cssHeight * ratio));
  if (canvas.width === width && canvas.height === height) return false;
  canvas.width = width;
  canvas.height = height;
  return true;
}

export function drawWaveform(canvas: HTMLCanvasElement, picture: WaveformPicture): void {
  const context = canvas.getContext('2d');
  if (!context) return;
  const { width, height } = canvas;
  context.clearRect(0, 0, width, height);
  const mid = height / 2;
  const half = height / 2 - 1;
  const ratio = (typeof window !== 'undefined' && window.devicePixelRatio) || 1;
  const columnWidth = Math.max(1, Math.round(2 * ratio));
  const columns = Math.max(1, Math.floor(width / columnWidth));

  context.fillStyle = picture.colours.centre;
  context.fillRect(0, Math.floor(mid), width, Math.max(1, Math.round(ratio / 2)));

  if (picture.peaks.length > 0) {
    const before = columnHeights(picture.peaks, columns, picture.peakDb);
    context.fillStyle = picture.colours.fill;
    for (let c = 0; c < columns; ++c) {
      const h = Math.max(before[c] * half, 0);
      if (h > 0) context.fillRect(c * columnWidth, mid - h, columnWidth, 2 * h);
    }
    if (picture.afterPeakDb !== null) {
      const after = columnHeights(picture.peaks, columns, picture.afterPeakDb);
      const ceiling = picture.ceilingDb !== null ? axisFraction(picture.ceilingDb) : 2;
      context.lineWidth = Math.max(1, ratio);
      for (const sign of [-1, 1]) {
        context.strokeStyle = picture.colours.outline;
        context.beginPath();
        for (let c = 0; c < columns; ++c) {
          const x = c * columnWidth + columnWidth / 2;
          const y = mid + sign * after[c] * half;
          if (c === 0) context.moveTo(x, y);
          else context.lineTo(x, y);
        }
        context.stroke();
      }
      // Columns whose scaled outline passes the ceiling are marked in the warning colour.
      context.fillStyle = picture.colours.over;
      for (let c = 0; c < columns; ++c) {
        if (after[c] > ceiling + 1e-6) {
          const top = after[c] * half;
          const limit = ceiling * half;
          context.fillRect(c * columnWidth, mid - top, Math.max(1, columnWidth - 1), top - limit);
          context.fillRect(c * columnWidth, mid + limit, Math.max(1, columnWidth - 1), top - limit);
        }
      }
    }
  }

  if (picture.ceilingDb !== null) {
    const y = axisFraction(picture.ceilingDb) * half;
    context.strokeStyle = picture.colours.ceiling;
    context.lineWidth = Math.max(1, ratio);
    context.setLineDash([3 * ratio, 3 * ratio]);
    context.beginPath();
    context.moveTo(0, mid - y);
    context.lineTo(width, mid - y);
    context.moveTo(0, mid + y);
    context.lineTo(width, mid + y);
    context.stroke();
    context.setLineDash([]);
  }
}
