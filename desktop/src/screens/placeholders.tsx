// Stand-in for the screen that later work fills in; it takes the frame's handlers already, so the
// frame's routing is real.
import { useWords } from "../i18n";

export function QuickBarPlaceholder() {
  const words = useWords();
  return <main data-screen="quick" aria-label={words.quickBar.label} />;
}
