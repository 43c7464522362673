// Page-wide keys: arrows move the selection, Space plays or pauses, A/B switch lanes, Enter
// previews, Ctrl+E exports when ready, Esc cancels a running job or closes the drawer.
import { appState, drawerOpen, feedbackOpen, items, selectedId, updatePrompt } from './store';
import { canCancel, canExport, canPreview } from './rules';
import * as actions from './actions';

function typingInto(target: EventTarget | null): boolean {
  const element = target as HTMLElement | null;
  if (!element || !element.tagName) return false;
  const tag = element.tagName.toLowerCase();
  return tag === 'input' || tag === 'textarea' || tag === 'select' || element.isContentEditable;
}

function moveSelection(step: number): void {
  const ids = items.value.flatMap((item) => (item.kind === 'entry' ? [item.entry.id] : []));
  if (ids.length === 0) return;
  const at = selectedId.value === null ? -1 : ids.indexOf(selectedId.value);
  const next = at < 0 ? 0 : Math.min(ids.length - 1, Math.max(0, at + step));
  actions.select(ids[next]);
}

export function handleKey(event: KeyboardEvent): void {
  if (event.defaultPrevented || typingInto(event.target)) return;
  if (updatePrompt.value || feedbackOpen.value) return;
  const state = appState.value;
  const onButton = (event.target as HTMLElement | null)?.tagName?.toLowerCase() === 'button';
  const key = event.key;
  if (key === 'Escape') {
    if (drawerOpen.value) drawerOpen.value = false;
    else if (canCancel(state)) actions.cancelJob();
    else return;
  } else if ((event.ctrlKey || event.metaKey) && (key === 'e' || key === 'E')) {
    if (canExport(state)) actions.exportAll();
  } else if (event.ctrlKey || event.metaKey || event.altKey) {
    return;
  } else if (key === 'ArrowDown' || key === 'ArrowUp') {
    moveSelection(key === 'ArrowDown' ? 1 : -1);
  } else if (key === 'PageDown' || key === 'PageUp') {
    moveSelection(key === 'PageDown' ? 10 : -10);
  } else if (key === ' ' || key === 'Spacebar') {
    // A focused button handles its own Space.
    if (onButton) return;
    actions.togglePlay();
  } else if (key === 'b' || key === 'B') {
    actions.chooseLane('before');
  } else if (key === 'a' || key === 'A') {
    actions.chooseLane('after');
  } else if (key === 'Enter') {
    if (onButton) return;
    if (canPreview(state)) actions.preview();
  } else {
    return;
  }
  event.preventDefault();
}
