import { appState, busy, connectionLost, ready } from '../store';
import { Header } from './Header';
import { BatchList } from './BatchList';
import { EmptyState } from './EmptyState';
import { Audition } from './Audition';
import { StatusBand } from './StatusBand';
import { ExportSummary } from './ExportSummary';
import { SettingsDrawer } from './SettingsDrawer';
import { ConnectionBanner, FeedbackDialog, UpdatePromptDialog } from './Dialogs';

export function App() {
  const state = appState.value;
  const hasBatch = !!state && state.entries.length > 0;
  return (
    <div
      class={`app${connectionLost.value !== null ? ' offline' : ''}`}
      data-testid="app"
      data-ready={ready.value ? 'true' : 'false'}
      data-busy={busy.value ? 'true' : 'false'}
      data-job-kind={state?.jobKind ?? 'none'}
    >
      <Header />
      <ConnectionBanner />
      <main class="work">
        {hasBatch ? <BatchList /> : <EmptyState />}
        <ExportSummary />
      </main>
      {hasBatch && <Audition />}
      <StatusBand />
      <SettingsDrawer />
      <UpdatePromptDialog />
      <FeedbackDialog />
    </div>
  );
}
