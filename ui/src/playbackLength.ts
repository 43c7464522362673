// The audition strip shows "position / length" in minutes and seconds, but the transport events
// carry the position only as a fraction of the file. When an event carries "lengthSeconds" that is
// used; otherwise the length is read off the playback itself: the wall-clock time the play head
// takes to cross a stretch of the file. Events arrive every 40 ms, so after a quarter of a second
// the reading is within a few per cent and it keeps improving while the entry plays.

interface Anchor {
  id: string;
  atMs: number;
  position: number;
}

/** Shortest stretch of playback that gives a reading. */
const MIN_SPAN_MS = 250;

export class PlaybackLength {
  private anchor: Anchor | null = null;
  private readonly lengths = new Map<string, { seconds: number; spanMs: number; exact: boolean }>();

  /** Feeds one transport event, observed at `nowMs` (a monotonic clock). */
  observe(id: string, playing: boolean, position: number, nowMs: number, lengthSeconds?: number): void {
    if (!id) {
      this.anchor = null;
      return;
    }
    if (typeof lengthSeconds === 'number' && Number.isFinite(lengthSeconds) && lengthSeconds > 0) {
      this.lengths.set(id, { seconds: lengthSeconds, spanMs: Number.POSITIVE_INFINITY, exact: true });
      return;
    }
    if (!playing || !Number.isFinite(position)) {
      this.anchor = null;
      return;
    }
    const anchor = this.anchor;
    if (!anchor || anchor.id !== id || position < anchor.position) {
      this.anchor = { id, atMs: nowMs, position };
      return;
    }
    const spanMs = nowMs - anchor.atMs;
    const travelled = position - anchor.position;
    if (spanMs < MIN_SPAN_MS || travelled <= 0) return;
    const seconds = spanMs / 1000 / travelled;
    const known = this.lengths.get(id);
    if (known?.exact) return;
    // A jump forward (a seek while playing) breaks the reading: start a new stretch from here.
    if (known && Math.abs(seconds - known.seconds) > 0.15 * known.seconds && spanMs > known.spanMs / 2) {
      this.anchor = { id, atMs: nowMs, position };
      return;
    }
    if (!known || spanMs >= known.spanMs) this.lengths.set(id, { seconds, spanMs, exact: false });
  }

  /** The length of the entry in seconds, once known. */
  lengthOf(id: string): number | undefined {
    return this.lengths.get(id)?.seconds;
  }

  /** Forgets every entry (a new batch). */
  clear(): void {
    this.lengths.clear();
    this.anchor = null;
  }
}
