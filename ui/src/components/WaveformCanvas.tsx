import { useEffect, useRef } from 'preact/hooks';
import { drawWaveform, fitCanvas, type Peaks } from '../waveform';
import { theme } from '../store';

interface Props {
  peaks: Peaks | undefined;
  peakDb: number;
  afterPeakDb: number | null;
  ceilingDb: number | null;
  testId: string;
  class?: string;
  title?: string;
  onSeek?: (fraction: number) => void;
}

function colours(element: Element) {
  const style = getComputedStyle(element);
  const read = (name: string) => style.getPropertyValue(name).trim() || 'currentColor';
  return {
    fill: read('--wave-fill'),
    outline: read('--wave-outline'),
    over: read('--wave-over'),
    ceiling: read('--wave-ceiling'),
    centre: read('--wave-centre'),
  };
}

/** A waveform on canvas at device resolution, redrawn only when its data, size or theme change. */
export function WaveformCanvas({ peaks, peakDb, afterPeakDb, ceilingDb, testId, class: className, title, onSeek }: Props) {
  const canvas = useRef<HTMLCanvasElement>(null);
  const size = useRef({ width: 0, height: 0 });
  const currentTheme = theme.value;

  const draw = () => {
    const element = canvas.current;
    if (!element || size.current.width === 0) return;
    fitCanvas(element, size.current.width, size.current.height);
    drawWaveform(element, {
      peaks: peaks ?? new Uint8Array(0),
      peakDb,
      afterPeakDb,
      ceilingDb,
      colours: colours(element),
    });
  };

  const latestDraw = useRef(draw);
  latestDraw.current = draw;

  useEffect(() => {
    const element = canvas.current;
    if (!element) return;
    const measure = () => {
      const rect = element.getBoundingClientRect();
      if (rect.width !== size.current.width || rect.height !== size.current.height) {
        size.current = { width: rect.width, height: rect.height };
        latestDraw.current();
      }
    };
    measure();
    if (typeof ResizeObserver === 'undefined') return;
    const observer = new ResizeObserver(measure);
    observer.observe(element);
    return () => observer.disconnect();
  }, []);

  useEffect(draw, [peaks, peakDb, afterPeakDb, ceilingDb, currentTheme]);

  return (
    <canvas
      ref={canvas}
      class={className}
      data-testid={testId}
      title={title}
      onClick={
        onSeek
          ? (event) => {
              const rect = (event.currentTarget as HTMLCanvasElement).getBoundingClientRect();
              if (rect.width > 0) onSeek((event.clientX - rect.left) / rect.width);
            }
          : undefined
      }
    />
  );
}
