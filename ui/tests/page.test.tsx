// The page rendered in a document: the list, the busy rules on real controls, hostile names.
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { render } from 'preact';
import { act } from 'preact/test-utils';
import { App } from '../src/components/App';
import { model, previewTransport, selectedId, setDocument, setPreviewTransport } from '../src/store';
import { emptyModel } from '../src/model';
import { language } from '../src/i18n';
import { handleKey } from '../src/keyboard';
import { chosenLane, drawerOpen } from '../src/store';
import { document as stateDocument, entry, peaks64, settings } from './fixtures';
import type { AppState, PageApi } from '../src/types';

interface Call {
  name: string;
  args: unknown[];
}

let calls: Call[] = [];
let root: HTMLElement;

function installPageApi(transport: 'webkit' | 'websocket', answer: (name: string) => unknown = () => true): void {
  const api: PageApi = {
    initialisationData: {},
    transport,
    callNative: (name: string, ...args: unknown[]) => {
      calls.push({ name, args });
      const value = answer(name);
      return value instanceof Error ? Promise.reject(value) : Promise.resolve(value);
    },
    addEventListener: () => {},
    removeEventListener: () => {},
    emitEvent: () => {},
  };
  Object.defineProperty(window, '__QUORVALE__', { value: api, configurable: true, writable: true });
}

function show(state: AppState): void {
  act(() => setDocument(state));
}

function byTestId(id: string): HTMLElement[] {
  return [...root.querySelectorAll<HTMLElement>(`[data-testid="${id}"]`)];
}

beforeEach(() => {
  calls = [];
  model.value = emptyModel;
  selectedId.value = null;
  language.value = 'en';
  previewTransport.value = { id: '', lane: 'before', playing: false, position: 0 };
  chosenLane.value = 'before';
  drawerOpen.value = false;
  installPageApi('websocket');
  root = document.createElement('div');
  document.body.appendChild(root);
  act(() => render(<App />, root));
});

afterEach(() => {
  act(() => render(null, root));
  root.remove();
});

describe('the batch list', () => {
  it('applies 2,000 entries and renders only the rows in view', () => {
    const entries = Array.from({ length: 2000 }, (_, i) => entry(i, { waveformPeaks64: peaks64() }));
    const started = performance.now();
    show(stateDocument(entries));
    const elapsed = performance.now() - started;
    // Reported, not asserted: timing depends on the machine.
    console.info(`2,000-entry document applied and rendered in ${elapsed.toFixed(1)} ms`);
    const rows = byTestId('entry-row');
    expect(rows.length).toBeGreaterThan(0);
    expect(rows.length).toBeLessThan(60);
    expect(model.value.waveforms.size).toBe(2000);
    const spacer = root.querySelector<HTMLElement>('.list-spacer')!;
    expect(spacer.style.height).toBe(`${2000 * 40}px`);
  });

  it('shows each entry’s numbers as the document gives them', () => {
    show(
      stateDocument([
        entry(0, { measuredLevelDb: -19.64, appliedGainDb: -3.36, measuredPeakDb: -2.9, predictedPeakDb: -6.26 }),
        entry(1, { measuredLevelDb: -23.04, measuredAsLufs: true, measuredLufsApproximate: true }),
        entry(2, { isSilentTrack: true, status: 'skipped', measuredLevelDb: -100, statusMessage: 'Silent' }),
      ]),
    );
    const row = (id: string) => root.querySelector<HTMLElement>(`[data-testid="entry-row"][data-entry-id="${id}"]`)!;
    const cell = (id: string, name: string) => row(id).querySelector<HTMLElement>(`[data-testid="${name}"]`)!.textContent;
    expect(cell('0', 'entry-before')).toBe('\u221219.6');
    expect(cell('0', 'entry-gain')).toBe('\u22123.4');
    expect(cell('0', 'entry-peak')).toBe('\u22122.9 → \u22126.3');
    expect(cell('1', 'entry-before')).toContain('≈\u221223.0');
    expect(cell('2', 'entry-before')).toBe('\u2212∞');
    expect(cell('2', 'entry-verdict')).toContain('Silent');
    expect(row('2').dataset.status).toBe('skipped');
    expect(row('2').querySelector<HTMLInputElement>('[data-testid="entry-exclude"]')!.disabled).toBe(true);
  });

  it('shows hostile names as text, never as markup', () => {
    const names = ['<img src=x onerror="window.__owned=1">.wav', 'evil\u202Egnp.wav', 'x'.repeat(400) + '.wav'];
    show(stateDocument(names.map((filename, i) => entry(i, { filename, relativePath: filename }))));
    expect(root.querySelector('img')).toBeNull();
    const shown = byTestId('entry-name').map((element) => element.textContent);
    expect(shown[0]).toBe(names[0]);
    expect(shown[1]).toBe('evil[U+202E]gnp.wav');
    expect(shown[2]).toBe(names[2]);
    expect(byTestId('entry-name')[2].parentElement!.title).toBe(names[2]);
  });

  it('adds group rows in group mode', () => {
    show(
      stateDocument(
        [entry(0, { groupKey: 'Drums', groupLevelDb: -22 }), entry(1, { groupKey: 'Vox', groupLevelDb: -30 })],
        { settings: settings({ gainMode: 'group' }) },
      ),
    );
    expect(byTestId('group-row').map((element) => element.dataset.group)).toEqual(['Drums', 'Vox']);
    expect(byTestId('gain-mode-group')[0].getAttribute('aria-pressed')).toBe('true');
  });
});

describe('controls and the native side', () => {
  it('asks for the next offset and the exclusion with the entry id', async () => {
    show(stateDocument([entry(0), entry(1, { userOffsetDb: 1.5 })]));
    const row = root.querySelector<HTMLElement>('[data-entry-id="1"]')!;
    act(() => row.querySelector<HTMLButtonElement>('[data-testid="entry-offset-up"]')!.click());
    act(() => row.querySelector<HTMLInputElement>('[data-testid="entry-exclude"]')!.click());
    expect(calls).toEqual([
      { name: 'setEntryOffset', args: ['1', 2] },
      { name: 'setEntryExcluded', args: ['1', true] },
    ]);
  });

  it('disables what the native side refuses while busy, and says why', () => {
    show(stateDocument([entry(0)], { busy: true, jobKind: 'preview', cancellable: true, progressDone: 1, progressTotal: 4 }));
    const offsetUp = byTestId('entry-offset-up')[0] as HTMLButtonElement;
    expect(offsetUp.disabled).toBe(true);
    expect(offsetUp.title).toBe('Not available while the preview render is running');
    expect((byTestId('gain-mode-group')[0] as HTMLButtonElement).disabled).toBe(true);
    expect((byTestId('action-preview')[0] as HTMLButtonElement).disabled).toBe(true);
    expect((byTestId('play')[0] as HTMLButtonElement).disabled).toBe(true);
    const cancel = byTestId('cancel-job')[0] as HTMLButtonElement;
    expect(cancel.disabled).toBe(false);
    expect(byTestId('progress')[0].dataset).toMatchObject({ done: '1', total: '4' });
    expect(root.querySelector('[data-testid="app"]')!.getAttribute('data-busy')).toBe('true');
  });

  it('offers the after lane only once the entry is rendered', () => {
    show(stateDocument([entry(0, { status: 'analyzed' })]));
    expect((byTestId('lane-after')[0] as HTMLButtonElement).disabled).toBe(true);
    show(stateDocument([entry(0, { status: 'done' })]));
    expect((byTestId('lane-after')[0] as HTMLButtonElement).disabled).toBe(false);
  });

  it('moves the play head with the transport events and seeks where the waveform is clicked', () => {
    show(stateDocument([entry(0, { waveformPeaks64: peaks64() })]));
    act(() => setPreviewTransport({ id: '0', lane: 'before', playing: true, position: 0.25 }));
    const playhead = byTestId('playhead')[0];
    expect(playhead.dataset).toMatchObject({ position: '0.25', playing: 'true' });
    expect(playhead.style.left).toBe('25%');
    const canvas = byTestId('audition-waveform')[0];
    canvas.getBoundingClientRect = () => ({ left: 100, width: 400, top: 0, height: 40, right: 500, bottom: 40, x: 100, y: 0, toJSON() {} });
    act(() => {
      canvas.dispatchEvent(new MouseEvent('click', { clientX: 400, bubbles: true }));
    });
    expect(calls[calls.length - 1]).toEqual({ name: 'seekPreview', args: ['0', 0.75] });
  });

  it.each([
    ['playing', { playing: true, position: 0.5, lengthSeconds: 192 }, '01:36 / 03:12'],
    ['paused', { playing: false, position: 0.25, lengthSeconds: 8 }, '00:02 / 00:08'],
    ['never loaded', { playing: false, position: 0, lengthSeconds: 0 }, '--:-- / --:--'],
  ])('shows the audition clock from the transport length when %s', (_, transport, text) => {
    show(stateDocument([]));
    show(stateDocument([entry(0, { waveformPeaks64: peaks64() })]));
    act(() => setPreviewTransport({ id: '0', lane: 'before', ...transport }));
    expect(byTestId('audition-position')[0].textContent).toBe(text);
  });

  it('keeps an entry\'s length on its clock once stopped, until the batch is cleared', () => {
    show(stateDocument([]));
    show(stateDocument([entry(0, { waveformPeaks64: peaks64() }), entry(1)]));
    act(() => setPreviewTransport({ id: '0', lane: 'after', playing: true, position: 0.5, lengthSeconds: 8 }));
    act(() => setPreviewTransport({ id: '', lane: 'before', playing: false, position: 0, lengthSeconds: 0 }));
    expect(byTestId('audition-position')[0].textContent).toBe('00:00 / 00:08');
    act(() => {
      selectedId.value = '1';
    });
    expect(byTestId('audition-position')[0].textContent).toBe('--:-- / --:--');
    show(stateDocument([]));
    show(stateDocument([entry(0, { waveformPeaks64: peaks64() })]));
    expect(byTestId('audition-position')[0].textContent).toBe('--:-- / --:--');
  });

  it('offers a path field in a browser and the native dialog in the window', async () => {
    show(stateDocument([]));
    expect(byTestId('browse')).toHaveLength(0);
    const field = byTestId('path-input')[0] as HTMLTextAreaElement;
    act(() => {
      field.value = ' /music/a.wav \n\n/music/Folder B ';
      field.dispatchEvent(new Event('input', { bubbles: true }));
    });
    await act(async () => byTestId('path-import')[0].click());
    expect(calls).toEqual([{ name: 'importPaths', args: [['/music/a.wav', '/music/Folder B']] }]);

    installPageApi('webkit');
    act(() => render(null, root));
    act(() => render(<App />, root));
    expect(byTestId('path-input')).toHaveLength(0);
    act(() => byTestId('browse')[0].click());
    expect(calls[calls.length - 1]).toEqual({ name: 'browseForFiles', args: [] });
  });

  it('keeps working after a native call fails, and says what failed', async () => {
    installPageApi('websocket', (name) => (name === 'setGainMode' ? new Error('boom') : true));
    show(stateDocument([entry(0)]));
    await act(async () => {
      byTestId('gain-mode-group')[0].click();
      await new Promise((resolve) => setTimeout(resolve, 0));
    });
    expect(byTestId('notice')[0].textContent).toContain('setGainMode');
    await act(async () => byTestId('gain-mode-track')[0].click());
    expect((byTestId('gain-mode-track')[0] as HTMLButtonElement).disabled).toBe(false);
  });

  it('re-renders every text when the language changes', () => {
    show(stateDocument([entry(0)], { settings: settings({ uiLanguage: 'zh' }) }));
    expect(byTestId('action-preview')[0].textContent).toBe('预览');
    show(stateDocument([entry(0)], { settings: settings({ uiLanguage: 'en' }) }));
    expect(byTestId('action-preview')[0].textContent).toBe('Preview');
  });
});

describe('keyboard', () => {
  const press = (key: string, init: KeyboardEventInit = {}) =>
    act(() => {
      document.body.dispatchEvent(new KeyboardEvent('keydown', { key, bubbles: true, cancelable: true, ...init }));
    });

  beforeEach(() => document.addEventListener('keydown', handleKey));
  afterEach(() => document.removeEventListener('keydown', handleKey));

  it('moves the selection, plays, switches lanes only when allowed, previews and exports', () => {
    show(stateDocument([entry(0), entry(1, { status: 'done' })], { exportReady: true }));
    expect(selectedId.value).toBe('0');
    press('a');
    expect(chosenLane.value).toBe('before');
    press('ArrowDown');
    expect(selectedId.value).toBe('1');
    expect(root.querySelector('[data-entry-id="1"]')!.getAttribute('aria-selected')).toBe('true');
    press('a');
    expect(chosenLane.value).toBe('after');
    press(' ');
    expect(calls[calls.length - 1]).toEqual({ name: 'playPreview', args: ['1', 'after'] });
    press('b');
    expect(chosenLane.value).toBe('before');
    press('Enter');
    expect(calls[calls.length - 1]).toEqual({ name: 'previewProcess', args: [] });
    press('e', { ctrlKey: true });
    expect(calls[calls.length - 1]).toEqual({ name: 'exportAll', args: [] });
  });

  it('cancels a running job with Escape, or closes the drawer first', () => {
    show(stateDocument([entry(0)], { busy: true, cancellable: true, jobKind: 'export' }));
    drawerOpen.value = true;
    press('Escape');
    expect(drawerOpen.value).toBe(false);
    expect(calls).toEqual([]);
    press('Escape');
    expect(calls).toEqual([{ name: 'cancelJob', args: [] }]);
  });

  it('leaves keys typed into a field alone', () => {
    show(stateDocument([entry(0), entry(1)]));
    const field = document.createElement('input');
    root.appendChild(field);
    act(() => {
      field.dispatchEvent(new KeyboardEvent('keydown', { key: 'ArrowDown', bubbles: true }));
    });
    expect(selectedId.value).toBe('0');
  });
});
