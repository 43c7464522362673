import { useEffect, useRef, useState } from 'preact/hooks';
import { t } from '../i18n';
import { call } from '../native';
import { connectionLost, feedbackOpen, showNotice, updatePrompt } from '../store';
import * as actions from '../actions';

/** Focus moves into a dialog when it opens and Escape closes it. */
function useDialog(onClose: () => void) {
  const root = useRef<HTMLDivElement>(null);
  useEffect(() => {
    const element = root.current;
    const previous = document.activeElement as HTMLElement | null;
    element?.querySelector<HTMLElement>('textarea, button')?.focus();
    return () => previous?.focus?.();
  }, []);
  const onKeyDown = (event: KeyboardEvent) => {
    event.stopPropagation();
    if (event.key === 'Escape') onClose();
  };
  return { root, onKeyDown };
}

export function UpdatePromptDialog() {
  const prompt = updatePrompt.value;
  if (!prompt) return null;
  return <UpdatePromptBody key={`${prompt.kind}:${prompt.latestVersion ?? ''}`} />;
}

function UpdatePromptBody() {
  const prompt = updatePrompt.value!;
  const close = () => (updatePrompt.value = null);
  const { root, onKeyDown } = useDialog(close);
  const available = prompt.kind === 'available';
  const title = available
    ? t('update.title.available', { version: prompt.latestVersion ?? '' })
    : prompt.kind === 'latest'
      ? t('update.title.latest')
      : t('update.title.failed');
  return (
    <div class="scrim" onClick={close}>
      <div
        class="dialog"
        role="dialog"
        aria-modal="true"
        aria-label={title}
        data-testid="update-prompt"
        data-kind={prompt.kind}
        ref={root}
        onKeyDown={onKeyDown}
        onClick={(event) => event.stopPropagation()}
      >
        <h2 class="dialog-title">{title}</h2>
        <p class="dialog-text">
          {available
            ? t('update.current', { version: prompt.currentVersion })
            : prompt.kind === 'latest'
              ? t('update.latest.body', { version: prompt.currentVersion })
              : t('update.failed.body')}
        </p>
        {available && prompt.releaseNotes && (
          <>
            <div class="dialog-label">{t('update.notes')}</div>
            <pre class="release-notes">{prompt.releaseNotes}</pre>
          </>
        )}
        <div class="dialog-actions">
          {available && (
            <button type="button" class="button" data-testid="update-skip" onClick={actions.skipUpdate}>
              {t('update.skip')}
            </button>
          )}
          <button type="button" class="button" data-testid="update-close" onClick={close}>
            {t('update.close')}
          </button>
          {available && (
            <button
              type="button"
              class="button accent"
              data-testid="update-download"
              disabled={!prompt.downloadUrl}
              onClick={actions.downloadUpdate}
            >
              {t('update.download')}
            </button>
          )}
        </div>
      </div>
    </div>
  );
}

export function FeedbackDialog() {
  if (!feedbackOpen.value) return null;
  return <FeedbackBody />;
}

function FeedbackBody() {
  const [text, setText] = useState('');
  const [sending, setSending] = useState(false);
  const close = () => (feedbackOpen.value = false);
  const { root, onKeyDown } = useDialog(close);
  const send = async () => {
    if (text.trim() === '') {
      showNotice(t('feedback.empty'), 'warning');
      return;
    }
    setSending(true);
    const outcome = await call('sendFeedback', text);
    setSending(false);
    if (outcome.ok && outcome.value === true) close();
    else if (outcome.ok) showNotice(t('feedback.failed'), 'warning');
  };
  return (
    <div class="scrim" onClick={close}>
      <div
        class="dialog"
        role="dialog"
        aria-modal="true"
        aria-label={t('feedback.title')}
        data-testid="feedback-form"
        ref={root}
        onKeyDown={onKeyDown}
        onClick={(event) => event.stopPropagation()}
      >
        <h2 class="dialog-title">{t('feedback.title')}</h2>
        <p class="dialog-text">{t('feedback.body')}</p>
        <textarea
          class="feedback-text"
          data-testid="feedback-text"
          rows={6}
          placeholder={t('feedback.placeholder')}
          value={text}
          onInput={(event) => setText((event.target as HTMLTextAreaElement).value)}
        />
        <div class="dialog-actions">
          <button type="button" class="button" data-testid="feedback-cancel" onClick={close}>
            {t('feedback.cancel')}
          </button>
          <button
            type="button"
            class="button accent"
            data-testid="feedback-send"
            disabled={sending || text.trim() === ''}
            title={text.trim() === '' ? t('feedback.empty') : undefined}
            onClick={() => void send()}
          >
            {t('feedback.send')}
          </button>
        </div>
      </div>
    </div>
  );
}

export function ConnectionBanner() {
  const reason = connectionLost.value;
  if (reason === null) return null;
  return (
    <div class="connection-lost" data-testid="connection-lost" role="alert">
      {t('connection.lost', { reason })}
    </div>
  );
}
