// What the verdict chip says for an entry, from its status and the metrics the document carries.
import type { Entry, ProcessedMetrics } from './types';
import type { TextKey } from './i18n';
import { formatGain } from './format';

export type VerdictTone = 'ok' | 'warn' | 'error' | 'muted' | 'busy';

export interface Verdict {
  tone: VerdictTone;
  icon: string;
  label: TextKey;
  labelParams?: Record<string, string>;
  /** Tooltip parts: text keys with parameters, then native messages as they stand. */
  reasons: { key: TextKey; params?: Record<string, string> }[];
  messages: string[];
}

/** The last measurement of the processed audio: exported wins over the preview render. */
export function lastMetrics(entry: Entry): { metrics: ProcessedMetrics; source: 'export' | 'preview' } | null {
  if (entry.exported) return { metrics: entry.exported, source: 'export' };
  if (entry.processed) return { metrics: entry.processed, source: 'preview' };
  return null;
}

function messagesOf(...texts: (string | undefined)[]): string[] {
  return texts.filter((text): text is string => !!text && text.trim() !== '');
}

export function verdictOf(entry: Entry, toleranceDb: number): Verdict {
  const base = { reasons: [], messages: messagesOf(entry.statusMessage) };
  if (entry.isSilentTrack) return { ...base, tone: 'muted', icon: '∅', label: 'verdict.silent' };
  if (entry.excluded) return { ...base, tone: 'muted', icon: '–', label: 'verdict.excluded' };
  switch (entry.status) {
    case 'pending':
      return { ...base, tone: 'muted', icon: '·', label: 'verdict.pending', reasons: [{ key: 'verdict.tip.pending' }] };
    case 'processing':
      return { ...base, tone: 'busy', icon: '◌', label: 'verdict.processing' };
    case 'failed':
      return { ...base, tone: 'error', icon: '✕', label: 'verdict.failed' };
    case 'skipped':
      return { ...base, tone: 'muted', icon: '–', label: 'verdict.skipped' };
    default:
      break;
  }
  const measured = lastMetrics(entry);
  if (measured) {
    const { metrics } = measured;
    const messages = messagesOf(metrics.message, entry.statusMessage);
    const reasons: Verdict['reasons'] = [];
    if (metrics.clipped) reasons.push({ key: 'verdict.tip.clipped' });
    if (metrics.overCeiling) reasons.push({ key: 'verdict.tip.overCeiling' });
    if (!metrics.withinTolerance)
      reasons.push({ key: 'verdict.tip.offTarget', params: { deviation: formatGain(metrics.deviationDb) } });
    if (metrics.clipped) return { tone: 'error', icon: '✕', label: 'verdict.clipped', reasons, messages };
    if (metrics.overCeiling) return { tone: 'warn', icon: '⚠', label: 'verdict.overCeiling', reasons, messages };
    if (!metrics.withinTolerance)
      return {
        tone: 'warn',
        icon: '⚠',
        label: 'verdict.offTarget',
        labelParams: { deviation: formatGain(metrics.deviationDb) },
        reasons,
        messages,
      };
    return {
      tone: entry.status === 'warning' ? 'warn' : 'ok',
      icon: entry.status === 'warning' ? '⚠' : '✓',
      label: 'verdict.onTarget',
      reasons: [{ key: 'verdict.tip.onTarget', params: { tolerance: toleranceDb.toFixed(1) } }],
      messages,
    };
  }
  if (entry.status === 'warning') return { ...base, tone: 'warn', icon: '⚠', label: 'verdict.warning' };
  if (entry.status === 'done') return { ...base, tone: 'ok', icon: '✓', label: 'verdict.done' };
  return {
    ...base,
    tone: 'ok',
    icon: '✓',
    label: 'verdict.analyzed',
    reasons: [{ key: 'verdict.tip.analyzed', params: { target: entry.targetLabel } }],
  };
}
