// t(key, params): the text for the current language. Both tables hold the same keys (checked by
// the type of the Chinese table and by a unit test).
import { signal } from '@preact/signals';
import { en, type TextKey } from './en';
import { zh } from './zh';
import type { UiLanguage } from '../types';

export type { TextKey };

const tables: Record<UiLanguage, Record<TextKey, string>> = { en, zh };

export const language = signal<UiLanguage>('zh');

export function textFor(lang: UiLanguage, key: TextKey, params?: Record<string, string | number>): string {
  const template = tables[lang][key] ?? en[key] ?? key;
  if (!params) return template;
  return template.replace(/\{(\w+)\}/g, (whole, name: string) =>
    Object.prototype.hasOwnProperty.call(params, name) ? String(params[name]) : whole,
  );
}

/** Reads `language`, so a component that calls it re-renders when the language changes. */
export function t(key: TextKey, params?: Record<string, string | number>): string {
  return textFor(language.value, key, params);
}

export function allTables(): Record<UiLanguage, Record<TextKey, string>> {
  return tables;
}
