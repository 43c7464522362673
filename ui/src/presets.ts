// The delivery presets the native side applies by name ("applyDeliveryPreset"), with the values each
// sets so the menu can say them. The native side is the judge of what a preset sets and of which one
// the settings match (the settings key "deliveryPreset"); the page tests check these values against it.
import { formatDb, formatTarget, peakUnit } from './format';
import type { DeliveryPresetId, Settings, TargetMode } from './types';

export interface DeliveryPreset {
  id: DeliveryPresetId;
  mode: TargetMode;
  levelDb: number;
  truePeak: boolean;
  ceilingDb: number;
}

export const DELIVERY_PRESETS: readonly DeliveryPreset[] = [
  { id: 'ebu', mode: 'lufs', levelDb: -23, truePeak: true, ceilingDb: -1 },
  { id: 'atsc', mode: 'lufs', levelDb: -24, truePeak: true, ceilingDb: -2 },
  { id: 'streaming', mode: 'lufs', levelDb: -14, truePeak: true, ceilingDb: -1 },
  { id: 'podcast', mode: 'lufs', levelDb: -16, truePeak: true, ceilingDb: -1 },
  { id: 'audiobook', mode: 'rms', levelDb: -20, truePeak: false, ceilingDb: -3 },
];

/** The preset the native side says the settings match, if any. */
export function matchedPreset(settings: Settings | undefined): DeliveryPreset | undefined {
  const id = settings?.deliveryPreset;
  return id ? DELIVERY_PRESETS.find((preset) => preset.id === id) : undefined;
}

/** "−23.0 LUFS", "−20.0 dBFS RMS" */
export function presetLevel(preset: DeliveryPreset): string {
  return formatTarget(preset.levelDb, preset.mode);
}

/** "−1.0 dBTP", "−3.0 dBFS" */
export function presetCeiling(preset: DeliveryPreset): string {
  return `${formatDb(preset.ceilingDb)} ${peakUnit(preset.truePeak)}`;
}
