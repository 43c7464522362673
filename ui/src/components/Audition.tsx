import { t } from '../i18n';
import { appState, busy, chosenLane, lengthOf, model, previewTransport, selectedId } from '../store';
import { afterLaneAvailable, canAudition, canPlay } from '../rules';
import { formatTime, visibleName } from '../format';
import { loudnessDetails } from '../loudnessDetails';
import * as actions from '../actions';
import { busyTip } from './busyTip';
import { WaveformCanvas } from './WaveformCanvas';
import type { Entry } from '../types';

/** The selected entry's large waveform, the play head and the transport controls. */
export function Audition() {
  const state = appState.value;
  const id = selectedId.value;
  const entry = state && id !== null ? state.entries.find((item) => item.id === id) : undefined;
  const transport = previewTransport.value;
  const isBusy = busy.value;
  const current = !!entry && transport.id === entry.id;
  const playing = current && transport.playing;
  const position = current ? transport.position : 0;
  const afterOk = afterLaneAvailable(entry);
  const lane = current ? transport.lane : chosenLane.value === 'after' && afterOk ? 'after' : 'before';
  const playOk = canPlay(entry, isBusy);
  const length = entry ? (current ? transport.lengthSeconds : undefined) ?? lengthOf(entry.id) : undefined;
  const peaks = entry ? model.value.waveforms.get(entry.id)?.peaks : undefined;
  const planned = !!entry && !entry.isSilentTrack && !entry.excluded && entry.status !== 'pending';
  const afterLane = lane === 'after';
  const playTip = !entry ? t('audition.none') : entry.isSilentTrack ? t('audition.silent') : isBusy ? busyTip() : t('audition.play');

  return (
    <section class="audition" data-testid="audition" aria-label={t('audition.title')}>
      <div class="transport" role="group">
        <button
          type="button"
          class="icon-button"
          data-testid="play"
          disabled={!playOk || playing}
          title={playTip}
          aria-label={t('audition.play')}
          onClick={() => void actions.play()}
        >
          <span class="glyph-play" aria-hidden="true" />
        </button>
        <button
          type="button"
          class="icon-button"
          data-testid="pause"
          disabled={!playing}
          title={t('audition.pause')}
          aria-label={t('audition.pause')}
          onClick={actions.pause}
        >
          <span class="glyph-pause" aria-hidden="true" />
        </button>
        <button
          type="button"
          class="icon-button"
          data-testid="stop"
          disabled={!current}
          title={t('audition.stop')}
          aria-label={t('audition.stop')}
          onClick={actions.stop}
        >
          <span class="glyph-stop" aria-hidden="true" />
        </button>
      </div>
      <div class="segmented lanes" role="group">
        <button
          type="button"
          data-testid="lane-before"
          aria-pressed={!afterLane ? 'true' : 'false'}
          disabled={!canAudition(entry)}
          title={t('audition.before.tip')}
          onClick={() => actions.chooseLane('before')}
        >
          {t('audition.before')}
        </button>
        <button
          type="button"
          data-testid="lane-after"
          aria-pressed={afterLane ? 'true' : 'false'}
          disabled={!afterOk}
          title={afterOk ? t('audition.after.tip') : t('audition.after.unavailable')}
          onClick={() => actions.chooseLane('after')}
        >
          {t('audition.after')}
        </button>
      </div>
      <div class="audition-name" title={entry ? visibleName(entry.relativePath || entry.filename) : undefined}>
        <bdi>{entry ? visibleName(entry.filename) : t('audition.none')}</bdi>
      </div>
      <div class="audition-position num" data-testid="audition-position">
        {formatTime(length === undefined ? undefined : position * length)} / {formatTime(length)}
      </div>
      <AuditionDetails entry={entry} />
      <div class="audition-wave">
        <WaveformCanvas
          testId="audition-waveform"
          class="wave-large"
          peaks={peaks}
          peakDb={entry?.measuredPeakDb ?? -100}
          afterPeakDb={planned ? entry!.predictedPeakDb : null}
          ceilingDb={state ? state.settings.peakCeilingDb : null}
          title={playOk ? t('audition.seek') : playTip}
          onSeek={playOk ? actions.seek : undefined}
        />
        <div
          class={`playhead${current ? ' active' : ''}`}
          data-testid="playhead"
          data-position={String(transport.position)}
          data-playing={transport.playing ? 'true' : 'false'}
          data-entry-id={transport.id}
          style={{ left: `${position * 100}%` }}
          aria-hidden="true"
        />
      </div>
    </section>
  );
}

/** The selected entry's loudness details, label and value in columns (hidden in narrow windows,
 * where the level cell's tooltip still carries them). Always present, so the strip's columns hold. */
function AuditionDetails({ entry }: { entry: Entry | undefined }) {
  const details = loudnessDetails(entry);
  return (
    <dl class="audition-details" data-testid="audition-details" title={details ? t('details.title') : undefined}>
      {details?.map((d) => (
        <div class="detail" key={d.key} data-detail={d.key} title={t(`details.${d.key}`)}>
          <dt>{t(`details.${d.key}.short`)}</dt>
          <dd class="num">
            {d.value} <span class="unit">{d.unit}</span>
          </dd>
        </div>
      ))}
    </dl>
  );
}
