import { t } from '../i18n';
import { transport } from '../native';
import { appState, busy, notice } from '../store';
import { canCancel, needsAnalysis, refusedWhileBusy } from '../rules';
import * as actions from '../actions';
import { call } from '../native';
import { busyTip } from './busyTip';
import { BrowseButton, PathImport } from './EmptyState';

/** The bottom band: the status line in its level's colour, progress and Cancel while a job runs. */
export function StatusBand() {
  const state = appState.value;
  const isBusy = busy.value;
  const message = notice.value;
  const level = state?.statusLevel ?? 'idle';
  const done = state?.progressDone ?? 0;
  const total = state?.progressTotal ?? 0;
  const showProgress = isBusy && total > 0;
  const fraction = total > 0 ? Math.min(1, Math.max(0, done / total)) : 0;
  const hasBatch = !!state?.hasBatch;
  // Entries waiting for a measurement (after a change of mode) are measured by analysing again.
  const waiting = needsAnalysis(state);

  return (
    <footer class="status">
      {message && (
        <span class={`notice level-${message.tone}`} data-testid="notice" role="alert">
          {message.text}
        </span>
      )}
      <span
        class={`status-text level-${level}`}
        data-testid="status-text"
        data-level={level}
        role="status"
        title={state?.statusText}
      >
        <span class="status-dot" aria-hidden="true" />
        <span class="status-words">{state?.statusText ?? ''}</span>
      </span>
      {showProgress && (
        <span class="progress-wrap">
          <span
            class="progress"
            data-testid="progress"
            data-done={String(done)}
            data-total={String(total)}
            role="progressbar"
            aria-valuemin={0}
            aria-valuemax={total}
            aria-valuenow={done}
          >
            <span class="progress-fill" style={{ width: `${fraction * 100}%` }} />
          </span>
          <span class="progress-count num">{t('status.progress', { done, total })}</span>
        </span>
      )}
      {isBusy ? (
        <button
          type="button"
          class="button small"
          data-testid="cancel-job"
          disabled={!canCancel(state)}
          onClick={actions.cancelJob}
        >
          {t('action.cancel')}
        </button>
      ) : (
        hasBatch && (
          <span class="band-tools">
            {transport() === 'websocket' ? (
              <PathImport compact />
            ) : (
              <BrowseButton compact />
            )}
            <button
              type="button"
              class={waiting ? 'button small accent' : 'button small'}
              data-testid="analyze-all"
              disabled={refusedWhileBusy('analyzeAll', isBusy)}
              title={isBusy ? busyTip() : undefined}
              onClick={() => void call('analyzeAll')}
            >
              {t('action.analyze')}
            </button>
            <button
              type="button"
              class="button small"
              data-testid="clear-batch"
              disabled={refusedWhileBusy('clearBatch', isBusy)}
              title={isBusy ? busyTip() : undefined}
              onClick={() => void call('clearBatch')}
            >
              {t('action.clear')}
            </button>
          </span>
        )
      )}
    </footer>
  );
}
