// The delivery preset menu, the keep-metadata switch, an entry's loudness details and the dual mono
// hint, rendered in a document and driven as a user would.
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { render } from 'preact';
import { act } from 'preact/test-utils';
import { App } from '../src/components/App';
import { drawerOpen, model, selectedId, setDocument } from '../src/store';
import { emptyModel } from '../src/model';
import { language } from '../src/i18n';
import { DELIVERY_PRESETS } from '../src/presets';
import { document as stateDocument, entry, settings } from './fixtures';
import type { AppState, PageApi } from '../src/types';

let calls: { name: string; args: unknown[] }[] = [];
let root: HTMLElement;

function installPageApi(): void {
  const api: PageApi = {
    initialisationData: {},
    transport: 'websocket',
    callNative: (name: string, ...args: unknown[]) => {
      calls.push({ name, args });
      return Promise.resolve(true);
    },
    addEventListener: () => {},
    removeEventListener: () => {},
    emitEvent: () => {},
  };
  Object.defineProperty(window, '__QUORVALE__', { value: api, configurable: true, writable: true });
}

const show = (state: AppState) => act(() => setDocument(state));
const byTestId = (id: string, within: ParentNode = root) => [...within.querySelectorAll<HTMLElement>(`[data-testid="${id}"]`)];
const one = (id: string, within: ParentNode = root) => byTestId(id, within)[0];
const row = (id: string) => root.querySelector<HTMLElement>(`[data-testid="entry-row"][data-entry-id="${id}"]`)!;

beforeEach(() => {
  calls = [];
  model.value = emptyModel;
  selectedId.value = null;
  language.value = 'en';
  drawerOpen.value = false;
  installPageApi();
  root = document.createElement('div');
  document.body.appendChild(root);
  act(() => render(<App />, root));
});

afterEach(() => {
  act(() => render(null, root));
  root.remove();
});

describe('the delivery preset menu', () => {
  it('names no preset until the native side says the settings match one', () => {
    show(stateDocument([], { settings: settings({ deliveryPreset: '' }) }));
    const button = one('delivery-presets');
    expect(button.textContent).toContain('Delivery');
    expect(button.dataset.preset).toBe('');
    show(stateDocument([], { settings: settings({ targetMode: 'lufs', targetLufs: -16, deliveryPreset: 'podcast' }) }));
    expect(button.textContent).toContain('Podcast');
    expect(button.dataset.preset).toBe('podcast');
    expect(button.className).toContain('matched');
    expect(button.title).toBe('The settings match the Podcast / spoken word preset');
    // An older native side that sends no such key: nothing matched, nothing breaks.
    const plain = settings();
    delete plain.deliveryPreset;
    show(stateDocument([], { settings: plain }));
    expect(one('delivery-presets').dataset.preset).toBe('');
  });

  it('lists every preset with what it sets, marks the matched one, and applies a choice by its name', () => {
    show(stateDocument([entry(0)], { settings: settings({ targetMode: 'lufs', targetLufs: -23, deliveryPreset: 'ebu' }) }));
    act(() => one('delivery-presets').click());
    const menu = one('delivery-presets-menu');
    const items = byTestId('delivery-preset', menu);
    expect(items.map((item) => item.dataset.preset)).toEqual(['ebu', 'atsc', 'streaming', 'podcast', 'audiobook']);
    const shown = items.map((item) => [
      item.querySelector('.preset-name')!.textContent,
      one('delivery-preset-level', item).textContent,
      one('delivery-preset-ceiling', item).textContent,
    ]);
    expect(shown).toEqual([
      ['EBU R128 broadcast', '\u221223.0 LUFS', '\u22121.0 dBTP'],
      ['ATSC A/85 broadcast', '\u221224.0 LUFS', '\u22122.0 dBTP'],
      ['Streaming music', '\u221214.0 LUFS', '\u22121.0 dBTP'],
      ['Podcast / spoken word', '\u221216.0 LUFS', '\u22121.0 dBTP'],
      ['Audiobook', '\u221220.0 dBFS RMS', '\u22123.0 dBFS'],
    ]);
    expect(items.map((item) => item.getAttribute('aria-checked'))).toEqual(['true', 'false', 'false', 'false', 'false']);
    expect(items[4].title).toBe('Target \u221220.0 dBFS RMS; gains pulled back under a \u22123.0 dBFS sample peak ceiling');
    expect(one('delivery-presets-note', menu).textContent).not.toContain('match no preset');

    act(() => items[4].click());
    expect(calls).toEqual([{ name: 'applyDeliveryPreset', args: ['audiobook'] }]);
    expect(byTestId('delivery-presets-menu')).toHaveLength(0);
  });

  it('says when the settings match no preset, and closes with Escape', () => {
    show(stateDocument([], { settings: settings({ deliveryPreset: '' }) }));
    act(() => one('delivery-presets').click());
    expect(one('delivery-presets-note').textContent).toContain('The current settings match no preset');
    act(() => {
      one('delivery-presets-menu').dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', bubbles: true }));
    });
    expect(byTestId('delivery-presets-menu')).toHaveLength(0);
  });

  it('offers no preset while a job runs, and says why', () => {
    show(stateDocument([entry(0)], { busy: true, jobKind: 'analyze' }));
    act(() => one('delivery-presets').click());
    for (const item of byTestId('delivery-preset')) {
      expect((item as HTMLButtonElement).disabled).toBe(true);
      expect(item.title).toBe('Not available while the analysis is running');
    }
  });

  it('speaks Chinese with the rest of the page', () => {
    show(stateDocument([], { settings: settings({ uiLanguage: 'zh', deliveryPreset: 'streaming' }) }));
    expect(one('delivery-presets').textContent).toContain('流媒体');
    act(() => one('delivery-presets').click());
    expect(byTestId('delivery-preset').map((item) => item.querySelector('.preset-name')!.textContent)).toEqual([
      'EBU R128 广播',
      'ATSC A/85 广播',
      '流媒体音乐',
      '播客 / 语音',
      '有声书',
    ]);
    expect(byTestId('delivery-preset')[4].title).toBe('目标 \u221220.0 dBFS RMS；增益回拉至 \u22123.0 dBFS 采样峰值上限以下');
  });

  it('holds one entry per preset the native side knows', () => {
    expect(DELIVERY_PRESETS.map((preset) => preset.id)).toEqual(['ebu', 'atsc', 'streaming', 'podcast', 'audiobook']);
  });
});

describe('the keep-metadata switch', () => {
  const open = () => act(() => {
    drawerOpen.value = true;
  });

  it('shows the setting and asks the native side to change it', () => {
    show(stateDocument([], { settings: settings({ keepMetadata: false }) }));
    open();
    const toggle = one('setting-keep-metadata') as HTMLInputElement;
    expect(toggle.checked).toBe(false);
    expect(toggle.closest('label')!.textContent).toContain('Keep metadata');
    act(() => toggle.click());
    expect(calls).toEqual([{ name: 'setKeepMetadata', args: [true] }]);
    show(stateDocument([], { settings: settings({ keepMetadata: true }) }));
    expect((one('setting-keep-metadata') as HTMLInputElement).checked).toBe(true);
  });

  it('is refused while busy and absent where the native side has no such setting', () => {
    show(stateDocument([entry(0)], { busy: true, jobKind: 'export', settings: settings({ keepMetadata: true }) }));
    open();
    const toggle = one('setting-keep-metadata') as HTMLInputElement;
    expect(toggle.disabled).toBe(true);
    expect(toggle.title).toBe('Not available while the export is running');
    const plain = settings();
    delete plain.keepMetadata;
    show(stateDocument([], { settings: plain }));
    expect(byTestId('setting-keep-metadata')).toHaveLength(0);
  });
});

describe('an entry’s loudness details', () => {
  const measured = entry(0, {
    measuredAsLufs: true,
    measuredLevelDb: -20.04,
    loudnessRange: 6.24,
    maxMomentaryLufs: -14.06,
    maxShortTermLufs: -17.36,
  });

  it('are in the level cell’s tooltip and in the audition strip of the selected entry', () => {
    show(stateDocument([measured, entry(1, { measuredAsLufs: true, loudnessRange: null, maxMomentaryLufs: -9.5, maxShortTermLufs: null })], {
      settings: settings({ targetMode: 'lufs' }),
    }));
    expect(one('entry-before', row('0')).title).toBe(
      '\u221220.0 LUFS\nLoudness range 6.2 LU\nMax momentary \u221214.1 LUFS\nMax short-term \u221217.4 LUFS',
    );
    expect(one('entry-before', row('1')).title).toContain('Loudness range — LU');
    const details = one('audition-details');
    expect([...details.querySelectorAll<HTMLElement>('.detail')].map((d) => [d.dataset.detail, d.textContent])).toEqual([
      ['lra', 'LRA6.2 LU'],
      ['maxMomentary', 'M max\u221214.1 LUFS'],
      ['maxShortTerm', 'S max\u221217.4 LUFS'],
    ]);
    act(() => {
      selectedId.value = '1';
    });
    expect(one('audition-details').querySelector('[data-detail="maxMomentary"]')!.textContent).toContain('\u22129.5');
  });

  it('are left out for an entry that carries none, or waits for its analysis', () => {
    show(stateDocument([entry(0, { measuredLevelDb: -19.64 }), { ...measured, id: '1', status: 'pending' }]));
    expect(one('entry-before', row('0')).title).toBe('\u221219.6 dBFS RMS');
    expect(one('audition-details').children).toHaveLength(0);
    expect(one('entry-before', row('1')).title ?? '').not.toContain('Loudness range');
  });
});

describe('the dual mono hint', () => {
  it('marks a dual mono entry in its row, with what it means in both languages', () => {
    show(stateDocument([entry(0, { dualMono: true }), entry(1, { dualMono: false }), entry(2)]));
    const tags = byTestId('entry-dual-mono');
    expect(tags).toHaveLength(1);
    expect(tags[0].closest('[data-testid="entry-row"]')!.getAttribute('data-entry-id')).toBe('0');
    expect(tags[0].textContent).toBe('Dual mono');
    expect(tags[0].title).toBe('Dual mono: reads 3 dB above the same sound in mono');
    show(stateDocument([entry(0, { dualMono: true })], { settings: settings({ uiLanguage: 'zh' }) }));
    expect(one('entry-dual-mono').textContent).toBe('双单声道');
    expect(one('entry-dual-mono').title).toBe('双单声道：比同一声音的单声道文件高 3 dB');
  });
});
