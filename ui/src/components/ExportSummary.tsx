import { t } from '../i18n';
import { appState, dismissedSummaryAt } from '../store';
import * as actions from '../actions';

/** After an export: what happened, with the way to the files and the report. */
export function ExportSummary() {
  const summary = appState.value?.lastExport;
  if (!summary || dismissedSummaryAt.value === summary.completedAtMs) return null;
  const flagged = summary.offTarget + summary.overCeiling + summary.clipped;
  return (
    <aside class="summary" data-testid="export-summary" aria-label={t('summary.title')}>
      <div class="summary-title">{t('summary.title')}</div>
      <dl class="summary-counts">
        <Count label={t('summary.exported')} value={summary.exported} testId="summary-exported" />
        <Count label={t('summary.verified')} value={summary.verified} testId="summary-verified" />
        <Count label={t('summary.onTarget')} value={summary.withinTolerance} testId="summary-on-target" tone="ok" />
        <Count
          label={t('summary.flagged')}
          value={flagged}
          testId="summary-flagged"
          tone={flagged > 0 ? 'warn' : undefined}
          title={t('summary.flagged.tip', { off: summary.offTarget, over: summary.overCeiling, clipped: summary.clipped })}
        />
        <Count label={t('summary.failed')} value={summary.failed} testId="summary-failed" tone={summary.failed > 0 ? 'error' : undefined} />
      </dl>
      {summary.reportError && (
        <div class="summary-error" title={summary.reportError}>
          {t('summary.reportError', { error: summary.reportError })}
        </div>
      )}
      <div class="summary-actions">
        <button type="button" class="button small" data-testid="reveal-folder" title={summary.outputDirectory} onClick={() => void actions.revealFolder()}>
          {t('summary.folder')}
        </button>
        <button
          type="button"
          class="button small"
          data-testid="reveal-report"
          disabled={summary.reportFiles.length === 0}
          title={summary.reportFiles[0]}
          onClick={() => void actions.revealReport()}
        >
          {t('summary.report')}
        </button>
        <button
          type="button"
          class="icon-button small"
          data-testid="summary-dismiss"
          title={t('summary.dismiss')}
          aria-label={t('summary.dismiss')}
          onClick={() => (dismissedSummaryAt.value = summary.completedAtMs)}
        >
          ×
        </button>
      </div>
    </aside>
  );
}

function Count({ label, value, testId, tone, title }: { label: string; value: number; testId: string; tone?: string; title?: string }) {
  return (
    <div class={`count${tone ? ` tone-${tone}` : ''}`} title={title}>
      <dt>{label}</dt>
      <dd class="num" data-testid={testId}>
        {value}
      </dd>
    </div>
  );
}
