import { t, type TextKey } from '../i18n';
import { appState } from '../store';

/** The tooltip of a control that the native side refuses while a job runs. */
export function busyTip(): string {
  const job = appState.value?.jobKind ?? 'none';
  return t('busy.reason', { job: t(`job.${job}` as TextKey) });
}
