import { useState } from 'preact/hooks';
import { t } from '../i18n';
import { transport } from '../native';
import { busy } from '../store';
import * as actions from '../actions';
import { busyTip } from './busyTip';

/** The whole list area as one calm drop target; in a browser, a path field instead of drops. */
export function EmptyState() {
  const kind = transport();
  return (
    <section class="empty" data-testid="empty-state">
      <div class="empty-panel">
        <div class="empty-icon" aria-hidden="true" />
        <h1 class="empty-title">{t('empty.title')}</h1>
        <p class="empty-formats">{t('empty.formats')}</p>
        {kind === 'websocket' ? <PathImport /> : <BrowseButton />}
      </div>
    </section>
  );
}

export function BrowseButton({ compact = false }: { compact?: boolean }) {
  if (transport() === 'websocket') return null;
  const refused = busy.value;
  return (
    <button
      type="button"
      class={compact ? 'button small' : 'button'}
      data-testid="browse"
      disabled={refused}
      title={refused ? busyTip() : undefined}
      onClick={actions.browse}
    >
      {compact ? t('import.more') : t('action.browse')}
    </button>
  );
}

export function PathImport({ compact = false }: { compact?: boolean }) {
  const [text, setText] = useState('');
  const submit = async () => {
    if (await actions.importTypedPaths(text)) setText('');
  };
  return (
    <form
      class={compact ? 'path-import compact' : 'path-import'}
      onSubmit={(event) => {
        event.preventDefault();
        void submit();
      }}
    >
      {!compact && (
        <label class="path-hint" for="path-input">
          {t('empty.browserHint')}
        </label>
      )}
      <textarea
        id={compact ? 'path-input-compact' : 'path-input'}
        class="path-input"
        data-testid="path-input"
        rows={compact ? 1 : 3}
        wrap={compact ? 'off' : undefined}
        spellcheck={false}
        autocomplete="off"
        placeholder={compact ? t('empty.pathPlaceholder').split('\n')[0] : t('empty.pathPlaceholder')}
        aria-label={t('import.morePaths')}
        value={text}
        onInput={(event) => setText((event.target as HTMLTextAreaElement).value)}
        onKeyDown={(event) => {
          event.stopPropagation();
          if (event.key === 'Enter' && (event.ctrlKey || event.metaKey || compact)) {
            event.preventDefault();
            void submit();
          }
        }}
      />
      <button type="submit" class={compact ? 'button small' : 'button'} data-testid="path-import">
        {compact ? t('import.morePaths') : t('empty.import')}
      </button>
    </form>
  );
}
