// The audition strip shows "position / length" in minutes and seconds, but the transport events
// carry the position only as a fraction of the file. When an event carries "lengthSeconds" that is
// used; otherwise the length is read off the playback itself: the wall-clock time the play head
// takes to cross a stretch of the file. After a second of movement, once two readings agree, the
// length is shown; it keeps improving while the entry plays.

interface Anchor {
  id: string;
  atMs: number;
  position: number;
  /** False while the play head has not moved yet (the output device may take a second to start). */
  moving: boolean;
}

/** Shortest stretch of playback that gives a reading: the device's start and its buffering make
 * shorter ones unreliable, and a wrong length is worse than none. */
const MIN_SPAN_MS = 1000;
/** Readings of one stretch must agree this closely before the length is shown. */
const AGREEMENT = 0.05;

export class PlaybackLength {
  private anchor: Anchor | null = null;
  private readonly lengths = new Map<string, { seconds: number; exact: boolean }>();
  private lastReading: { id: string; seconds: number } | null = null;

  /** Feeds one transport event, observed at `nowMs` (a monotonic clock). */
  observe(id: string, playing: boolean, position: number, nowMs: number, lengthSeconds?: number): void {
    if (!id) {
      this.anchor = null;
      return;
    }
    if (typeof lengthSeconds === 'number' && Number.isFinite(lengthSeconds) && lengthSeconds > 0) {
      this.lengths.set(id, { seconds: lengthSeconds, exact: true });
      return;
    }
    if (!playing || !Number.isFinite(position)) {
      this.anchor = null;
      return;
    }
    const anchor = this.anchor;
    if (!anchor || anchor.id !== id || position < anchor.position) {
      this.anchor = { id, atMs: nowMs, position, moving: false };
      this.lastReading = null;
      return;
    }
    if (position === anchor.position) {
      // Still waiting for the first movement: the stretch starts when the play head does.
      if (!anchor.moving) anchor.atMs = nowMs;
      return;
    }
    if (!anchor.moving) {
      this.anchor = { id, atMs: nowMs, position, moving: true };
      return;
    }
    const spanMs = nowMs - anchor.atMs;
    if (spanMs < MIN_SPAN_MS) return;
    const seconds = spanMs / 1000 / (position - anchor.position);
    const known = this.lengths.get(id);
    if (known?.exact) return;
    // A jump forward (a seek while playing) reads as a much shorter file: start a new stretch.
    if (known && seconds < 0.75 * known.seconds) {
      this.anchor = { id, atMs: nowMs, position, moving: true };
      this.lastReading = null;
      return;
    }
    // Within one stretch the reading only gets better as it grows; it is shown once two agree.
    const previous = this.lastReading;
    this.lastReading = { id, seconds };
    if (previous && previous.id === id && Math.abs(previous.seconds - seconds) <= AGREEMENT * seconds)
      this.lengths.set(id, { seconds, exact: false });
  }

  /** The length of the entry in seconds, once known. */
  lengthOf(id: string): number | undefined {
    return this.lengths.get(id)?.seconds;
  }

  /** Forgets every entry (a new batch). */
  clear(): void {
    this.lengths.clear();
    this.anchor = null;
    this.lastReading = null;
  }
}
