import { useEffect, useRef, useState } from 'preact/hooks';
import { t } from '../i18n';
import { call, transport } from '../native';
import { appState, busy, drawerOpen, feedbackOpen } from '../store';
import { formatDb, parseDbInput } from '../format';
import { refusedWhileBusy } from '../rules';
import { busyTip } from './busyTip';
import type { ExportBitDepth, ExportFormat, ExportVerify, NamingMode, Settings } from '../types';

/** The side drawer: advanced level settings, output, appearance, feedback, updates and version. */
export function SettingsDrawer() {
  const open = drawerOpen.value;
  const state = appState.value;
  const panel = useRef<HTMLElement>(null);
  useEffect(() => {
    if (open) panel.current?.querySelector<HTMLElement>('button, input, select')?.focus();
  }, [open]);
  if (!open || !state) return null;
  const settings = state.settings;
  const isBusy = busy.value;
  const refused = (name: string) => refusedWhileBusy(name, isBusy);
  const tip = (name: string, text?: string) => (refused(name) ? busyTip() : text);
  const close = () => (drawerOpen.value = false);

  return (
    <aside
      class="drawer"
      data-testid="settings-drawer"
      role="dialog"
      aria-label={t('settings.title')}
      ref={panel}
      onKeyDown={(event) => {
        if (event.key === 'Escape') {
          event.stopPropagation();
          close();
        }
      }}
    >
      <div class="drawer-head">
        <h2 class="drawer-title">{t('settings.title')}</h2>
        <button
          type="button"
          class="icon-button"
          data-testid="settings-close"
          title={t('settings.close')}
          aria-label={t('settings.close')}
          onClick={close}
        >
          ×
        </button>
      </div>
      <div class="drawer-body">
        <section class="drawer-section">
          <div class="section-head">
            <h3>{t('settings.section.levels')}</h3>
            <button
              type="button"
              class="button small"
              data-testid="settings-reset"
              disabled={refused('resetAdvancedSettings')}
              title={tip('resetAdvancedSettings', t('settings.reset.tip'))}
              onClick={() => void call('resetAdvancedSettings')}
            >
              {t('settings.reset')}
            </button>
          </div>
          <DbField
            label={t('settings.maxBoost')}
            unit="dB"
            value={settings.maxGainUpDb}
            testId="setting-max-boost"
            disabled={refused('setMaxGainUpDb')}
            onCommit={(value) => void call('setMaxGainUpDb', value)}
          />
          <DbField
            label={t('settings.maxCut')}
            unit="dB"
            value={settings.maxGainDownDb}
            testId="setting-max-cut"
            disabled={refused('setMaxGainDownDb')}
            onCommit={(value) => void call('setMaxGainDownDb', value)}
          />
          <DbField
            label={t('settings.silence')}
            unit="dBFS"
            value={settings.silenceThresholdDbfs}
            testId="setting-silence"
            disabled={refused('setSilenceThresholdDbfs')}
            onCommit={(value) => void call('setSilenceThresholdDbfs', value)}
          />
          <Toggle
            label={t('settings.truePeak')}
            checked={settings.useTruePeakForWarning}
            testId="setting-true-peak"
            disabled={refused('setUseTruePeakForWarning')}
            onChange={(value) => void call('setUseTruePeakForWarning', value)}
          />
          <DbField
            label={t('settings.ceiling')}
            unit={settings.useTruePeakForWarning ? 'dBTP' : 'dBFS'}
            value={settings.peakCeilingDb}
            testId="setting-ceiling"
            disabled={refused('setPeakCeiling')}
            onCommit={(value) => void call('setPeakCeiling', settings.enforcePeakCeiling, value)}
          />
          <Toggle
            label={t('settings.enforceCeiling')}
            checked={settings.enforcePeakCeiling}
            testId="setting-enforce-ceiling"
            disabled={refused('setPeakCeiling')}
            onChange={(value) => void call('setPeakCeiling', value, settings.peakCeilingDb)}
          />
          <div class="field">
            <span class="field-label">{t('settings.tolerance')}</span>
            <span class="field-value num">±{settings.processedToleranceDb.toFixed(1)} dB</span>
          </div>
        </section>

        <section class="drawer-section">
          <h3>{t('settings.section.output')}</h3>
          <Choice<NamingMode>
            label={t('settings.naming')}
            value={settings.namingMode}
            testId="setting-naming"
            disabled={refused('setNamingMode')}
            options={[
              ['keep', t('settings.naming.keep')],
              ['suffix', t('settings.naming.suffix')],
            ]}
            onChange={(value) => void call('setNamingMode', value)}
          />
          <Choice<ExportFormat>
            label={t('settings.format')}
            value={settings.exportFormat}
            testId="setting-format"
            disabled={refused('setExportFormat')}
            options={[
              ['wav', 'WAV'],
              ['aiff', 'AIFF'],
              ['flac', 'FLAC'],
            ]}
            onChange={(value) => void call('setExportFormat', value, fitDepth(value, settings.exportBitDepth))}
          />
          <Choice<ExportBitDepth>
            label={t('settings.bitDepth')}
            value={settings.exportBitDepth}
            testId="setting-bit-depth"
            disabled={refused('setExportFormat')}
            options={[
              ['source', t('settings.bitDepth.source')],
              ['16', t('settings.bitDepth.16')],
              ['24', t('settings.bitDepth.24')],
              ['32', t('settings.bitDepth.32'), settings.exportFormat === 'flac' ? t('settings.bitDepth.flacLimit') : undefined],
            ]}
            onChange={(value) => void call('setExportFormat', settings.exportFormat, value)}
          />
          <Choice<ExportVerify>
            label={t('settings.verify')}
            value={settings.exportVerify}
            testId="setting-verify"
            disabled={refused('setExportVerify')}
            options={[
              ['off', t('settings.verify.off')],
              ['verify', t('settings.verify.verify')],
              ['csv', t('settings.verify.csv')],
            ]}
            onChange={(value) => void call('setExportVerify', value)}
          />
          {typeof settings.keepMetadata === 'boolean' && (
            <Toggle
              label={t('settings.keepMetadata')}
              tip={t('settings.keepMetadata.tip')}
              checked={settings.keepMetadata}
              testId="setting-keep-metadata"
              disabled={refused('setKeepMetadata')}
              onChange={(value) => void call('setKeepMetadata', value)}
            />
          )}
          <div class="field">
            <span class="field-label">{t('settings.dither')}</span>
            <span class="field-note">{t('settings.dither.note')}</span>
          </div>
          <OutputFolder settings={settings} refused={refused('browseOutputDirectory')} />
        </section>

        <section class="drawer-section">
          <h3>{t('settings.section.appearance')}</h3>
          <ThemeSwitch settings={settings} busy={isBusy} />
          <div class="field">
            <span class="field-label">{t('settings.language')}</span>
            <div class="segmented" role="group" aria-label={t('settings.language')}>
              {(
                [
                  ['zh', '中文'],
                  ['en', 'English'],
                ] as const
              ).map(([value, label]) => (
                <button
                  type="button"
                  key={value}
                  data-testid={`lang-${value}`}
                  lang={value === 'zh' ? 'zh-CN' : 'en'}
                  aria-pressed={settings.uiLanguage === value ? 'true' : 'false'}
                  disabled={refused('setUiLanguage')}
                  title={tip('setUiLanguage')}
                  onClick={() => settings.uiLanguage !== value && void call('setUiLanguage', value)}
                >
                  {label}
                </button>
              ))}
            </div>
          </div>
        </section>

        <section class="drawer-section">
          <h3>{t('settings.section.about')}</h3>
          <div class="field">
            <span class="field-label">{t('settings.version', { version: state.appVersion })}</span>
          </div>
          <div class="drawer-buttons">
            <button type="button" class="button small" data-testid="check-updates" onClick={() => void call('checkForUpdates')}>
              {t('settings.updates')}
            </button>
            <button type="button" class="button small" data-testid="open-feedback" onClick={() => (feedbackOpen.value = true)}>
              {t('settings.feedback')}
            </button>
          </div>
        </section>
      </div>
    </aside>
  );
}

/** FLAC holds at most 24 bits: switching to it from 32 asks for 24. */
function fitDepth(format: ExportFormat, depth: ExportBitDepth): ExportBitDepth {
  return format === 'flac' && depth === '32' ? '24' : depth;
}

function ThemeSwitch({ settings, busy: isBusy }: { settings: Settings; busy: boolean }) {
  const followRefused = refusedWhileBusy('setFollowSystemTheme', isBusy);
  const current = settings.followSystemTheme ? 'system' : settings.uiTheme;
  const choose = async (value: 'light' | 'dark' | 'system') => {
    if (value === 'system') {
      await call('setFollowSystemTheme', true);
      return;
    }
    if (settings.followSystemTheme) await call('setFollowSystemTheme', false);
    await call('setUiTheme', value);
  };
  return (
    <div class="field">
      <span class="field-label">{t('settings.theme')}</span>
      <div class="segmented" role="group" aria-label={t('settings.theme')}>
        {(['light', 'dark', 'system'] as const).map((value) => {
          // Leaving or joining the system theme needs the guarded function.
          const refused = followRefused && (value === 'system' || settings.followSystemTheme);
          return (
            <button
              type="button"
              key={value}
              data-testid={`theme-${value}`}
              aria-pressed={current === value ? 'true' : 'false'}
              disabled={refused}
              title={refused ? busyTip() : undefined}
              onClick={() => current !== value && void choose(value)}
            >
              {t(`settings.theme.${value}`)}
            </button>
          );
        })}
      </div>
    </div>
  );
}

function OutputFolder({ settings, refused }: { settings: Settings; refused: boolean }) {
  const folder = settings.outputDirectory;
  return (
    <div class="field">
      <span class="field-label">{t('settings.outputFolder')}</span>
      <span class="field-value folder" title={folder || undefined}>
        <bdi>{folder || t('settings.outputFolder.default')}</bdi>
      </span>
      {transport() === 'webkit' && (
        <button
          type="button"
          class="button small"
          data-testid="choose-output"
          disabled={refused}
          title={refused ? busyTip() : undefined}
          onClick={() => void call('browseOutputDirectory')}
        >
          {t('settings.outputFolder.choose')}
        </button>
      )}
    </div>
  );
}

interface DbFieldProps {
  label: string;
  unit: string;
  value: number;
  testId: string;
  disabled: boolean;
  onCommit: (value: number) => void;
}

function DbField({ label, unit, value, testId, disabled, onCommit }: DbFieldProps) {
  const [draft, setDraft] = useState<string | null>(null);
  const commit = () => {
    if (draft === null) return;
    const parsed = parseDbInput(draft);
    setDraft(null);
    if (parsed !== null && Math.abs(parsed - value) > 0.001) onCommit(parsed);
  };
  return (
    <label class="field">
      <span class="field-label">{label}</span>
      <span class="field-input">
        <input
          class="num"
          data-testid={testId}
          inputMode="decimal"
          value={draft ?? formatDb(value)}
          disabled={disabled}
          title={disabled ? busyTip() : undefined}
          onInput={(event) => setDraft((event.target as HTMLInputElement).value)}
          onBlur={commit}
          onKeyDown={(event) => {
            event.stopPropagation();
            if (event.key === 'Enter') commit();
            if (event.key === 'Escape') {
              setDraft(null);
              (event.target as HTMLInputElement).blur();
            }
          }}
        />
        <span class="unit">{unit}</span>
      </span>
    </label>
  );
}

function Toggle(props: {
  label: string;
  tip?: string;
  checked: boolean;
  testId: string;
  disabled: boolean;
  onChange: (value: boolean) => void;
}) {
  return (
    <label class="field toggle" title={props.tip}>
      <span class="field-label">{props.label}</span>
      <input
        type="checkbox"
        role="switch"
        class="switch"
        data-testid={props.testId}
        checked={props.checked}
        disabled={props.disabled}
        title={props.disabled ? busyTip() : props.tip}
        onChange={(event) => props.onChange((event.target as HTMLInputElement).checked)}
      />
    </label>
  );
}

interface ChoiceProps<T extends string> {
  label: string;
  value: T;
  testId: string;
  disabled: boolean;
  options: [T, string, string?][];
  onChange: (value: T) => void;
}

function Choice<T extends string>({ label, value, testId, disabled, options, onChange }: ChoiceProps<T>) {
  return (
    <label class="field">
      <span class="field-label">{label}</span>
      <select
        data-testid={testId}
        value={value}
        disabled={disabled}
        title={disabled ? busyTip() : undefined}
        onChange={(event) => onChange((event.target as HTMLSelectElement).value as T)}
      >
        {options.map(([option, text, unavailable]) => (
          <option key={option} value={option} disabled={!!unavailable} title={unavailable}>
            {text}
          </option>
        ))}
      </select>
    </label>
  );
}
