import { useEffect, useLayoutEffect, useRef, useState } from 'preact/hooks';
import { t, type TextKey } from '../i18n';
import { call } from '../native';
import { DELIVERY_PRESETS, matchedPreset, presetCeiling, presetLevel } from '../presets';
import { refusedWhileBusy } from '../rules';
import { busyTip } from './busyTip';
import type { DeliveryPresetId, Settings } from '../types';

interface Props {
  settings: Settings | undefined;
  busy: boolean;
}

/** The delivery presets: the button names the preset the settings match; the menu applies one. */
export function DeliveryPresets({ settings, busy }: Props) {
  const [open, setOpen] = useState(false);
  const root = useRef<HTMLDivElement>(null);
  const menu = useRef<HTMLDivElement>(null);
  const matched = matchedPreset(settings);
  const refused = refusedWhileBusy('applyDeliveryPreset', busy);

  useEffect(() => {
    if (!open) return;
    const close = (event: Event) => {
      if (root.current && !root.current.contains(event.target as Node)) setOpen(false);
    };
    document.addEventListener('pointerdown', close);
    return () => document.removeEventListener('pointerdown', close);
  }, [open]);

  // The menu opens below its button; near the window's right edge it moves left to stay whole.
  useLayoutEffect(() => {
    const element = menu.current;
    if (!open || !element) return;
    element.style.left = '';
    const box = element.getBoundingClientRect();
    const room = window.innerWidth - 8;
    if (box.right > room) element.style.left = `${Math.max(8, room - box.width)}px`;
  }, [open]);

  const apply = (id: DeliveryPresetId) => {
    setOpen(false);
    void call('applyDeliveryPreset', id);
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
        class={`button preset-button${matched ? ' matched' : ''}`}
        data-testid="delivery-presets"
        data-preset={matched?.id ?? ''}
        aria-haspopup="true"
        aria-expanded={open ? 'true' : 'false'}
        disabled={!settings}
        title={matched ? t('preset.button.matched.tip', { name: t(`preset.${matched.id}` as TextKey) }) : t('preset.button.tip')}
        onClick={() => setOpen(!open)}
      >
        <span class="preset-label">{matched ? t(`preset.${matched.id}.short` as TextKey) : t('preset.button')}</span>
        <span class="preset-caret" aria-hidden="true">
          ▾
        </span>
      </button>
      {open && (
        <div class="menu preset-menu" role="menu" data-testid="delivery-presets-menu" ref={menu}>
          <div class="menu-title">{t('preset.menu')}</div>
          {DELIVERY_PRESETS.map((preset) => {
            const level = presetLevel(preset);
            const ceiling = presetCeiling(preset);
            const peak = t(preset.truePeak ? 'preset.peak.true' : 'preset.peak.sample');
            return (
              <button
                type="button"
                role="menuitemradio"
                key={preset.id}
                class="menu-item preset-item"
                data-testid="delivery-preset"
                data-preset={preset.id}
                aria-checked={matched?.id === preset.id ? 'true' : 'false'}
                disabled={refused}
                title={refused ? busyTip() : t('preset.item.tip', { level, ceiling, peak })}
                onClick={() => apply(preset.id)}
              >
                <span class="preset-name">{t(`preset.${preset.id}` as TextKey)}</span>
                <span class="preset-value num" data-testid="delivery-preset-level">
                  {level}
                </span>
                <span class="preset-value num" data-testid="delivery-preset-ceiling">
                  {ceiling}
                </span>
              </button>
            );
          })}
          <div class="menu-note" data-testid="delivery-presets-note">
            {matched ? null : <div>{t('preset.current.none')}</div>}
            <div>{t('preset.note')}</div>
          </div>
        </div>
      )}
    </div>
  );
}
