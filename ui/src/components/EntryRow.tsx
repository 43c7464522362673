import { t, type TextKey } from '../i18n';
import { call } from '../native';
import { busy, selectedId } from '../store';
import { formatDb, formatGain, formatLevel, isNoLevel, levelUnit, peakUnit, visibleName } from '../format';
import { canExclude, OFFSET_LIMIT_DB, refusedWhileBusy, steppedOffset } from '../rules';
import { lastMetrics, verdictOf } from '../verdict';
import { loudnessDetails } from '../loudnessDetails';
import * as actions from '../actions';
import { busyTip } from './busyTip';
import { WaveformCanvas } from './WaveformCanvas';
import type { Peaks } from '../waveform';
import type { Entry, TargetMode } from '../types';
import type { GroupGain, GroupSummary } from '../model';

interface Props {
  entry: Entry;
  top: number;
  peaks: Peaks | undefined;
  ceilingDb: number;
  truePeak: boolean;
  toleranceDb: number;
  grouped: boolean;
  mode: TargetMode;
}

const DASH = '—';

export function EntryRow({ entry, top, peaks, ceilingDb, truePeak, toleranceDb, grouped, mode }: Props) {
  const isBusy = busy.value;
  const selected = selectedId.value === entry.id;
  const measured = !isNoLevel(entry.measuredLevelDb) && entry.status !== 'pending';
  const planned = measured && !entry.isSilentTrack && !entry.excluded;
  const result = lastMetrics(entry);
  const verdict = verdictOf(entry, toleranceDb);
  const verdictTip = [
    ...verdict.reasons.map((reason) => t(reason.key, reason.params)),
    ...verdict.messages,
  ].join('\n');
  const fullName = visibleName(entry.relativePath && entry.relativePath !== entry.filename ? entry.relativePath : entry.filename);
  const folder = visibleName(folderOf(entry.relativePath, entry.filename));
  const offsetRefused = refusedWhileBusy('setEntryOffset', isBusy);
  const excludeAllowed = canExclude(entry, isBusy);
  const unitMismatch = measured && entry.measuredAsLufs !== (mode === 'lufs');

  const beforeText = entry.isSilentTrack
    ? formatDb(-100)
    : measured
      ? formatLevel(entry.measuredLevelDb, entry.measuredLufsApproximate)
      : DASH;
  const levelTip = entry.measuredLufsApproximate
    ? t('list.approx.tip')
    : measured
      ? `${formatDb(entry.measuredLevelDb)} ${levelUnit(entry.measuredAsLufs)}`
      : undefined;
  // The measurement's tooltip also carries the loudness details, at every window size.
  const details = measured ? loudnessDetails(entry) : null;
  const beforeTip = details
    ? [levelTip, ...details.map((d) => `${t(`details.${d.key}`)} ${d.value} ${d.unit}`)].filter(Boolean).join('\n')
    : levelTip;

  const afterPeak = result ? result.metrics.peakDb : planned ? entry.predictedPeakDb : null;
  const peakText = entry.isSilentTrack || !measured
    ? entry.isSilentTrack ? formatDb(entry.measuredPeakDb) : DASH
    : afterPeak === null
      ? formatDb(entry.measuredPeakDb)
      : `${formatDb(entry.measuredPeakDb)} → ${formatDb(afterPeak)}`;

  return (
    <div
      class={`row${selected ? ' selected' : ''}${entry.excluded || entry.isSilentTrack ? ' inactive' : ''}${grouped ? ' grouped' : ''}`}
      style={{ transform: `translateY(${top}px)` }}
      role="option"
      data-testid="entry-row"
      data-entry-id={entry.id}
      data-status={entry.status}
      aria-selected={selected ? 'true' : 'false'}
      onClick={() => actions.select(entry.id)}
    >
      <span class="col-check">
        <input
          type="checkbox"
          class="check"
          data-testid="entry-exclude"
          checked={!entry.excluded && !entry.isSilentTrack}
          disabled={!excludeAllowed}
          title={entry.isSilentTrack ? t('list.excludeSilent') : isBusy ? busyTip() : t('list.exclude')}
          aria-label={t('list.exclude')}
          onClick={(event) => event.stopPropagation()}
          onChange={(event) => {
            const included = (event.target as HTMLInputElement).checked;
            void call('setEntryExcluded', entry.id, !included);
          }}
        />
      </span>
      <span class="col-name" title={fullName}>
        <span class="name-line" title={fullName}>
          <bdi class="name" data-testid="entry-name">
            {visibleName(entry.filename)}
          </bdi>
          {entry.dualMono === true && (
            <span class="dual-mono-tag" data-testid="entry-dual-mono" title={t('list.dualMono.tip')}>
              {t('list.dualMono')}
            </span>
          )}
        </span>
        {folder && <bdi class="path">{folder}</bdi>}
      </span>
      <span class="col-wave">
        <WaveformCanvas
          testId="entry-waveform"
          class="wave-small"
          peaks={peaks}
          peakDb={entry.measuredPeakDb}
          afterPeakDb={planned ? entry.predictedPeakDb : null}
          ceilingDb={ceilingDb}
        />
      </span>
      <span class={`col-before num${measured ? '' : ' muted'}`} data-testid="entry-before" title={beforeTip}>
        {beforeText}
        {unitMismatch && (
          <span class="unit-tag" title={t('list.otherMode.tip', { unit: levelUnit(entry.measuredAsLufs) })}>
            {entry.measuredAsLufs ? 'LUFS' : 'RMS'}
          </span>
        )}
      </span>
      <span class={`col-gain num${planned ? '' : ' muted'}`} data-testid="entry-gain">
        {planned || entry.excluded ? formatGain(entry.appliedGainDb) : DASH}
      </span>
      <span
        class={`col-after num${result ? '' : ' muted'}`}
        data-testid="entry-after"
        title={result ? t(result.source === 'export' ? 'list.mark.export.tip' : 'list.mark.preview.tip') : planned ? t('list.after.none') : undefined}
      >
        {result ? (
          <>
            {formatLevel(result.metrics.levelDb, false)}
            <span class={`mark mark-${result.source}`}>
              {t(result.source === 'export' ? 'list.mark.export' : 'list.mark.preview')}
            </span>
          </>
        ) : (
          DASH
        )}
      </span>
      <span
        class={`col-peak num${measured || entry.isSilentTrack ? '' : ' muted'}`}
        data-testid="entry-peak"
        title={
          measured && afterPeak !== null
            ? t('list.peak.tip', {
                before: formatDb(entry.measuredPeakDb),
                after: formatDb(afterPeak),
                unit: peakUnit(truePeak),
              })
            : undefined
        }
      >
        {peakText}
      </span>
      <span class="col-offset">
        <span class="stepper">
          <button
            type="button"
            class="step small"
            data-testid="entry-offset-down"
            disabled={offsetRefused || entry.isSilentTrack || entry.userOffsetDb <= -OFFSET_LIMIT_DB}
            title={offsetRefused ? busyTip() : t('list.offset.down')}
            aria-label={t('list.offset.down')}
            onClick={(event) => {
              event.stopPropagation();
              void call('setEntryOffset', entry.id, steppedOffset(entry.userOffsetDb, -1));
            }}
          >
            −
          </button>
          <span
            class={`offset-value num${Math.abs(entry.userOffsetDb) > 0.001 ? ' set' : ''}`}
            data-testid="entry-offset"
            title={t('list.offset.tip', { value: formatGain(entry.userOffsetDb) })}
          >
            {formatGain(entry.userOffsetDb)}
          </span>
          <button
            type="button"
            class="step small"
            data-testid="entry-offset-up"
            disabled={offsetRefused || entry.isSilentTrack || entry.userOffsetDb >= OFFSET_LIMIT_DB}
            title={offsetRefused ? busyTip() : t('list.offset.up')}
            aria-label={t('list.offset.up')}
            onClick={(event) => {
              event.stopPropagation();
              void call('setEntryOffset', entry.id, steppedOffset(entry.userOffsetDb, 1));
            }}
          >
            +
          </button>
        </span>
      </span>
      <span class="col-verdict">
        <span class={`verdict tone-${verdict.tone}`} data-testid="entry-verdict" title={verdictTip || undefined}>
          <span class="verdict-icon" aria-hidden="true">
            {verdict.icon}
          </span>
          <span class="verdict-label">{t(verdict.label as TextKey, verdict.labelParams)}</span>
        </span>
      </span>
    </div>
  );
}

function folderOf(relativePath: string, filename: string): string {
  if (!relativePath || relativePath === filename) return '';
  const cut = relativePath.lastIndexOf('/');
  return cut > 0 ? relativePath.slice(0, cut + 1) : '';
}

function GroupGainCell({ gain }: { gain: GroupGain | null }) {
  if (!gain) return <span class="col-gain num">{DASH}</span>;
  if (gain.source === 'group')
    return (
      <span class="col-gain num" title={t('list.group.gain', { gain: formatGain(gain.lowDb) })}>
        {formatGain(gain.lowDb)}
      </span>
    );
  if (gain.lowDb === gain.highDb)
    return (
      <span class="col-gain num members" title={t('list.group.gain.members', { gain: formatGain(gain.lowDb) })}>
        {formatGain(gain.lowDb)}
      </span>
    );
  // A range reads top to bottom, lowest first, so it fits the column at every window size.
  return (
    <span
      class="col-gain num members range"
      title={t('list.group.gain.range', { low: formatGain(gain.lowDb), high: formatGain(gain.highDb) })}
    >
      <span>{formatGain(gain.lowDb)}…</span>
      <span>{formatGain(gain.highDb)}</span>
    </span>
  );
}

export function GroupRow({ group, top, mode }: { group: GroupSummary; top: number; mode: TargetMode }) {
  const name = group.key === '' ? t('list.group.root') : visibleName(group.key);
  return (
    <div
      class="row group-row"
      style={{ transform: `translateY(${top}px)` }}
      role="presentation"
      data-testid="group-row"
      data-group={group.key}
    >
      <span class="col-check" />
      <span class="col-name" title={name}>
        <bdi class="name">{name}</bdi>
        <span class="path">{t(group.count === 1 ? 'list.group.file' : 'list.group.files', { n: group.count })}</span>
      </span>
      <span class="col-wave" />
      <span class="col-before num" title={t('list.group.level', { level: `${formatDb(group.levelDb)} ${levelUnit(mode === 'lufs')}` })}>
        {isNoLevel(group.levelDb) ? DASH : formatDb(group.levelDb)}
      </span>
      <GroupGainCell gain={group.gain} />
      <span class="col-after" />
      <span class="col-peak" />
      <span class="col-offset" />
      <span class="col-verdict" />
    </div>
  );
}
