import { useEffect, useLayoutEffect, useRef, useState } from 'preact/hooks';
import { t } from '../i18n';
import { appState, items, model, selectedId } from '../store';
import { levelUnit, peakUnit } from '../format';
import { EntryRow, GroupRow } from './EntryRow';
import type { ListItem } from '../model';

export const ROW_HEIGHT = 40;
const OVERSCAN = 6;

/** Which rows to render for a scroll position: only those in view, plus a few either side. */
export function visibleRange(count: number, scrollTop: number, viewHeight: number, rowHeight = ROW_HEIGHT) {
  const first = Math.max(0, Math.floor(scrollTop / rowHeight) - OVERSCAN);
  const last = Math.min(count, Math.ceil((scrollTop + Math.max(viewHeight, rowHeight)) / rowHeight) + OVERSCAN);
  return { first, last };
}

export function BatchList() {
  const state = appState.value;
  const list = items.value;
  const waveforms = model.value.waveforms;
  const scroller = useRef<HTMLDivElement>(null);
  const [view, setView] = useState({ top: 0, height: 600 });

  useLayoutEffect(() => {
    const element = scroller.current;
    if (!element) return;
    const update = () => setView({ top: element.scrollTop, height: element.clientHeight || 600 });
    update();
    element.addEventListener('scroll', update, { passive: true });
    const observer = typeof ResizeObserver === 'undefined' ? null : new ResizeObserver(update);
    observer?.observe(element);
    return () => {
      element.removeEventListener('scroll', update);
      observer?.disconnect();
    };
  }, []);

  // The head's columns line up with the rows' only when it leaves room for the rows' scroll bar,
  // which comes and goes with the number of rows and the window's height.
  const head = useRef<HTMLDivElement>(null);
  useLayoutEffect(() => {
    const element = scroller.current;
    if (!element || !head.current) return;
    const bar = Math.max(0, element.offsetWidth - element.clientWidth);
    head.current.style.setProperty('--scrollbar', `${bar}px`);
  });

  // Keeps the selected row in view when the keyboard moves the selection.
  const selected = selectedId.value;
  useEffect(() => {
    const element = scroller.current;
    if (!element || selected === null) return;
    const index = list.findIndex((item) => item.kind === 'entry' && item.entry.id === selected);
    if (index < 0) return;
    const top = index * ROW_HEIGHT;
    if (top < element.scrollTop) element.scrollTop = top;
    else if (top + ROW_HEIGHT > element.scrollTop + element.clientHeight)
      element.scrollTop = top + ROW_HEIGHT - element.clientHeight;
  }, [selected]);

  if (!state) return null;
  const settings = state.settings;
  const { first, last } = visibleRange(list.length, view.top, view.height);
  const rows: ListItem[] = list.slice(first, last);
  const truePeak = settings.useTruePeakForWarning;
  const ceiling = settings.peakCeilingDb;

  return (
    <section class="batch">
      <div class="list-head" role="row" ref={head}>
        <span class="col-check" />
        <span class="col-name">
          {t('list.name')} <span class="unit">{t(state.entries.length === 1 ? 'list.count.one' : 'list.count', { n: state.entries.length })}</span>
        </span>
        <span class="col-wave">{t('list.waveform')}</span>
        <span class="col-before num-head">
          {t('list.before')} <span class="unit">{levelUnit(settings.targetMode === 'lufs')}</span>
        </span>
        <span class="col-gain num-head">
          {t('list.gain')} <span class="unit">dB</span>
        </span>
        <span class="col-after num-head">
          {t('list.after')} <span class="unit">{levelUnit(settings.targetMode === 'lufs')}</span>
        </span>
        <span class="col-peak num-head">
          {t('list.peak')} <span class="unit">{peakUnit(truePeak)}</span>
        </span>
        <span class="col-offset num-head">
          {t('list.offset')} <span class="unit">dB</span>
        </span>
        <span class="col-verdict">{t('list.verdict')}</span>
      </div>
      <div
        class="list-scroll"
        data-testid="batch-list"
        ref={scroller}
        role="listbox"
        aria-label={t(state.entries.length === 1 ? 'list.count.one' : 'list.count', { n: state.entries.length })}
      >
        <div class="list-spacer" style={{ height: `${list.length * ROW_HEIGHT}px` }}>
          {rows.map((item, offset) => {
            const top = (first + offset) * ROW_HEIGHT;
            return item.kind === 'group' ? (
              <GroupRow key={`g:${item.group.key}`} group={item.group} top={top} mode={settings.targetMode} />
            ) : (
              <EntryRow
                key={item.entry.id}
                entry={item.entry}
                top={top}
                peaks={waveforms.get(item.entry.id)?.peaks}
                ceilingDb={ceiling}
                truePeak={truePeak}
                toleranceDb={settings.processedToleranceDb}
                grouped={settings.gainMode === 'group'}
                mode={settings.targetMode}
              />
            );
          })}
        </div>
      </div>
    </section>
  );
}
