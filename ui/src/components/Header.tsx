import { useState } from 'preact/hooks';
import { t } from '../i18n';
import { call } from '../native';
import { appState, busy, drawerOpen } from '../store';
import { canExport, canPreview, currentTarget, customTargets, detentSlots, refusedWhileBusy, sameLevel, steppedTarget } from '../rules';
import { formatTarget, parseDbInput } from '../format';
import * as actions from '../actions';
import { busyTip } from './busyTip';
import { CustomTargets } from './CustomTargets';
import { DeliveryPresets } from './DeliveryPresets';

export function Header() {
  const state = appState.value;
  const isBusy = busy.value;
  const settings = state?.settings;
  const mode = settings?.targetMode ?? 'rms';
  const target = state ? currentTarget(state) : mode === 'lufs' ? -23 : -18;
  const slots = state ? detentSlots(state) : [];
  const customs = state ? customTargets(state) : [];
  const previewOk = canPreview(state);
  const exportOk = canExport(state);
  const ready = !!state && state.exportReady;

  const guarded = (name: string) => refusedWhileBusy(name, isBusy);
  const tip = (name: string, text: string) => (guarded(name) ? busyTip() : text);

  return (
    <header class="header" data-testid="header">
      <div class="brand" aria-hidden="true">
        <span class="brand-mark" />
        <span class="brand-name">{t('app.name')}</span>
      </div>
      <div class="segmented" role="group" aria-label={t('target.mode')}>
        {(['rms', 'lufs'] as const).map((value) => (
          <button
            type="button"
            key={value}
            data-testid={`target-mode-${value}`}
            aria-pressed={mode === value ? 'true' : 'false'}
            disabled={!state || guarded('setLoudnessMode')}
            title={tip('setLoudnessMode', t(`target.mode.${value}.tip`))}
            onClick={() => mode !== value && void call('setLoudnessMode', value)}
          >
            {t(`target.mode.${value}`)}
          </button>
        ))}
      </div>
      <div class="slots" role="group" aria-label={t('target.custom')}>
        {[0, 1, 2].map((slot) => {
          const level = slots[slot];
          const active = level !== undefined && sameLevel(level, target);
          return (
            <button
              type="button"
              key={slot}
              class="chip num"
              data-testid={`target-slot-${slot}`}
              aria-pressed={active ? 'true' : 'false'}
              disabled={level === undefined || guarded('setTargetLevelDb')}
              title={tip('setTargetLevelDb', t('target.slot.tip', { level: level === undefined ? '' : formatTarget(level, mode) }))}
              onClick={() => level !== undefined && void call('setTargetLevelDb', level)}
              onContextMenu={(event) => {
                event.preventDefault();
                if (!guarded('setDetentSlotDb')) void call('setDetentSlotDb', slot, target);
              }}
              onKeyDown={(event) => {
                if (event.key === 'Enter' && event.altKey && !guarded('setDetentSlotDb')) {
                  event.preventDefault();
                  event.stopPropagation();
                  void call('setDetentSlotDb', slot, target);
                }
              }}
            >
              {level === undefined ? '' : formatTargetShort(level)}
            </button>
          );
        })}
      </div>
      <TargetLevel target={target} mode={mode} disabled={!state || guarded('setTargetLevelDb')} />
      <CustomTargets
        customs={customs}
        target={target}
        mode={mode}
        busy={isBusy}
        disabled={!state}
      />
      <DeliveryPresets settings={settings} busy={isBusy} />
      {/* Where a narrow header wraps: the target on the first row, gain mode and actions on the
          second, whatever the length of the texts in either language. */}
      <span class="header-break" aria-hidden="true" />
      <div class="segmented" role="group" aria-label={t('gain.mode')}>
        {(['track', 'group'] as const).map((value) => (
          <button
            type="button"
            key={value}
            data-testid={`gain-mode-${value}`}
            aria-pressed={settings?.gainMode === value ? 'true' : 'false'}
            disabled={!state || guarded('setGainMode')}
            title={tip('setGainMode', t(`gain.mode.${value}.tip`))}
            onClick={() => settings?.gainMode !== value && void call('setGainMode', value)}
          >
            {t(`gain.mode.${value}`)}
          </button>
        ))}
      </div>
      <div class="actions">
        <button
          type="button"
          class="button"
          data-testid="action-preview"
          disabled={!previewOk}
          title={isBusy ? busyTip() : t('action.preview.tip')}
          onClick={actions.preview}
        >
          {t('action.preview')}
        </button>
        <button
          type="button"
          class={ready ? 'button accent' : 'button'}
          data-testid="action-export"
          disabled={!exportOk}
          title={isBusy ? busyTip() : exportOk ? t('action.export.tip') : t('action.export.notReady')}
          onClick={actions.exportAll}
        >
          {t('action.export')}
        </button>
      </div>
      <button
        type="button"
        class="icon-button gear"
        data-testid="open-settings"
        aria-expanded={drawerOpen.value ? 'true' : 'false'}
        title={t('settings.open')}
        aria-label={t('settings.open')}
        onClick={() => (drawerOpen.value = !drawerOpen.value)}
      >
        <span class="gear-glyph" aria-hidden="true">⚙</span>
      </button>
    </header>
  );
}

function formatTargetShort(level: number): string {
  return formatTarget(level, 'rms').split(' ')[0];
}

function TargetLevel({ target, mode, disabled }: { target: number; mode: 'rms' | 'lufs'; disabled: boolean }) {
  const [editing, setEditing] = useState<string | null>(null);
  const commit = () => {
    if (editing === null) return;
    const value = parseDbInput(editing);
    setEditing(null);
    if (value !== null) void call('setTargetLevelDb', Math.min(0, Math.max(-60, Math.round(value * 2) / 2)));
  };
  const step = (direction: 1 | -1) => void call('setTargetLevelDb', steppedTarget(target, direction));
  return (
    <div class="level-control">
      <button
        type="button"
        class="step"
        data-testid="target-step-down"
        disabled={disabled || target <= -60}
        title={disabled ? busyTip() : t('target.stepDown')}
        aria-label={t('target.stepDown')}
        onClick={() => step(-1)}
      >
        −
      </button>
      {editing === null ? (
        <button
          type="button"
          class="level-value num"
          data-testid="target-level"
          disabled={disabled}
          title={disabled ? busyTip() : t('target.level.tip')}
          onClick={() => setEditing(formatTarget(target, mode).split(' ')[0])}
          onKeyDown={(event) => {
            if (event.key === 'ArrowUp' || event.key === 'ArrowDown') {
              event.preventDefault();
              event.stopPropagation();
              step(event.key === 'ArrowUp' ? 1 : -1);
            }
          }}
        >
          {formatTarget(target, mode)}
        </button>
      ) : (
        <input
          class="level-input num"
          data-testid="target-level-input"
          value={editing}
          ref={(element) => element?.focus()}
          aria-label={t('target.level.tip')}
          onInput={(event) => setEditing((event.target as HTMLInputElement).value)}
          onBlur={commit}
          onKeyDown={(event) => {
            event.stopPropagation();
            if (event.key === 'Enter') commit();
            if (event.key === 'Escape') setEditing(null);
          }}
        />
      )}
      <button
        type="button"
        class="step"
        data-testid="target-step-up"
        disabled={disabled || target >= 0}
        title={disabled ? busyTip() : t('target.stepUp')}
        aria-label={t('target.stepUp')}
        onClick={() => step(1)}
      >
        +
      </button>
    </div>
  );
}
