// Stand-ins for the screens that later work fills in; they take the frame's handlers already,
// so the frame's routing is real.
import { useWords } from "../i18n";
import type { ScanState, SettingsApp } from "../lib/stores";
import type { UpdateInfo } from "../lib/types";
import { Button } from "../ui/components";
import type { SettingsSection } from "../App";

export function SettingsPlaceholder({ section, onBack }: {
  scan: ScanState; available: UpdateInfo | null; settingsApp: SettingsApp;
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
