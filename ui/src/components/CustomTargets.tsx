import { useEffect, useRef, useState } from 'preact/hooks';
import { t } from '../i18n';
import { call } from '../native';
import { formatTarget, parseDbInput } from '../format';
import { CUSTOM_TARGETS_MAX, refusedWhileBusy, sameLevel } from '../rules';
import { busyTip } from './busyTip';

interface Props {
  customs: number[];
  target: number;
  mode: 'rms' | 'lufs';
  busy: boolean;
  disabled: boolean;
}

/** The menu of the user's own targets: pick one, remove one, add the typed (or current) level. */
export function CustomTargets({ customs, target, mode, busy, disabled }: Props) {
  const [open, setOpen] = useState(false);
  const [draft, setDraft] = useState('');
  const root = useRef<HTMLDivElement>(null);

  // The field offers the current target, again after every change of it.
  useEffect(() => setDraft(formatTarget(target, mode).split(' ')[0]), [target, mode, open]);

  useEffect(() => {
    if (!open) return;
    const close = (event: Event) => {
      if (root.current && !root.current.contains(event.target as Node)) setOpen(false);
    };
    document.addEventListener('pointerdown', close);
    return () => document.removeEventListener('pointerdown', close);
  }, [open]);

  const addRefused = refusedWhileBusy('addCustomTargetDb', busy);
  const removeRefused = refusedWhileBusy('removeCustomTargetDb', busy);
  const pickRefused = refusedWhileBusy('setTargetLevelDb', busy);
  const typed = parseDbInput(draft);
  const full = customs.length >= CUSTOM_TARGETS_MAX && !customs.some((value) => typed !== null && sameLevel(value, typed));

  const add = () => {
    const value = typed ?? target;
    void call('addCustomTargetDb', value);
  };

  return (
    <div
      class="menu-anchor"
      ref={root}
      onKeyDown={(event) => {
        if (event.key === 'Escape' && open) {
          event.stopPropagation();
          setOpen(false);
        }
      }}
    >
      <button
        type="button"
        class="icon-button caret"
        data-testid="custom-targets"
        aria-haspopup="true"
        aria-expanded={open ? 'true' : 'false'}
        disabled={disabled}
        title={t('target.custom')}
        aria-label={t('target.custom')}
        onClick={() => setOpen(!open)}
      >
        <span aria-hidden="true">▾</span>
      </button>
      {open && (
        <div class="menu" role="menu" data-testid="custom-targets-menu">
          <div class="menu-title">{t('target.custom')}</div>
          {customs.length === 0 && <div class="menu-empty">{t('target.custom.none')}</div>}
          {customs.map((value) => (
            <div class="menu-row" key={value}>
              <button
                type="button"
                role="menuitemradio"
                class="menu-item num"
                data-testid="custom-target"
                aria-checked={sameLevel(value, target) ? 'true' : 'false'}
                disabled={pickRefused}
                title={pickRefused ? busyTip() : undefined}
                onClick={() => void call('setTargetLevelDb', value)}
              >
                {formatTarget(value, mode)}
              </button>
              <button
                type="button"
                class="icon-button small"
                data-testid="custom-target-remove"
                disabled={removeRefused}
                title={removeRefused ? busyTip() : t('target.custom.remove', { level: formatTarget(value, mode) })}
                aria-label={t('target.custom.remove', { level: formatTarget(value, mode) })}
                onClick={() => void call('removeCustomTargetDb', value)}
              >
                ×
              </button>
            </div>
          ))}
          <div class="menu-row add-row">
            <input
              class="menu-input num"
              data-testid="custom-target-input"
              value={draft}
              aria-label={t('target.custom.add', { level: '' })}
              onInput={(event) => setDraft((event.target as HTMLInputElement).value)}
              onKeyDown={(event) => {
                event.stopPropagation();
                if (event.key === 'Enter' && !addRefused) add();
                if (event.key === 'Escape') setOpen(false);
              }}
            />
            <button
              type="button"
              class="button small"
              data-testid="custom-target-add"
              disabled={addRefused}
              title={
                addRefused
                  ? busyTip()
                  : full
                    ? t('target.custom.full')
                    : t('target.custom.add', { level: formatTarget(typed ?? target, mode) })
              }
              onClick={add}
            >
              +
            </button>
          </div>
        </div>
      )}
    </div>
  );
}
