// Stand-ins for the screens that later work fills in; they take the frame's handlers already,
// so the frame's routing is real.
import { useWords } from "../i18n";
import type { ScanState, SettingsApp, WatchState } from "../lib/stores";
import type { Attachment, ProblemSource, UpdateInfo } from "../lib/types";
import { Button } from "../ui/components";
import type { SettingsSection, UpdateState } from "../App";

export function SignInPlaceholder(_: { onSignedIn: (email: string, deviceId: string) => void }) {
  return <section class="notice" data-screen-part="sign-in-card" aria-label="sign-in" />;
}

export function HomePlaceholder(props: {
  scan: ScanState;
  watch: WatchState;
  settingsApp: SettingsApp;
  helperDone: boolean;
  onHelperReady: () => void;
  updateOffered: boolean;
  onUpdateLater: () => void;
  update: UpdateState;
  problemEndedAt: number | null;
  onStart: (text: string, source: ProblemSource, attachments?: Attachment[]) => void;
  onRescue: () => void;
  onRetry: () => void;
  onInstallUpdate: () => void;
  onOpenHistory: () => void;
  onOpenSettings: () => void;
}) {
  const words = useWords();
  return (
    <main class="home" data-screen="home">
      <div class="stack">
        <Button variant="text" onClick={props.onOpenHistory}>{words.common.history}</Button>
        <Button variant="text" onClick={props.onOpenSettings}>{words.common.settings}</Button>
      </div>
    </main>
  );
}

export function ConversationPlaceholder({ title, onClose }: { title?: string; onClose: () => void }) {
  const words = useWords();
  return (
    <main class="home" data-screen="conversation">
      <Button variant="ghost" onClick={onClose}>{words.common.back}</Button>
      {/* The service's title is text, never markup. */}
      <h1 class="ask selectable">{title ?? ""}</h1>
    </main>
  );
}

export function SettingsPlaceholder({ section, onBack }: {
  scan: ScanState; available: UpdateInfo | null; settingsApp: SettingsApp;
  update: UpdateState; onInstallUpdate: () => void; onOpenConversation: (id: string) => void;
  section: SettingsSection | null; onBack: () => void; onSignedOut: () => void;
}) {
  const words = useWords();
  return (
    <main class="home" data-screen="settings" data-section={section ?? ""}>
      <Button variant="ghost" onClick={onBack}>{words.common.back}</Button>
    </main>
  );
}

export function QuickBarPlaceholder() {
  const words = useWords();
  return <main data-screen="quick" aria-label={words.quickBar.label} />;
}
