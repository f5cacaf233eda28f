// The quick window's page: one bar that hands its text to the main window on Enter, a new line on
// Shift+Enter, and Escape (or a click elsewhere, which the host sees) hides the window.
import { useEffect, useRef, useState } from "preact/hooks";
import { useWords } from "../../i18n";
import { core, listenWhileMounted } from "../../lib/core";
import { inAppWindow } from "../../lib/env";
import { Bar } from "../bar/Bar";
import { FIXED_LINES, GROWING_LINES, QUICK_HINT, hidesBar, windowFitter } from "./logic";
import "./quick.css";

export function QuickBar() {
  const words = useWords();
  const [text, setText] = useState("");
  // Raised by each showing: the bar is drawn anew, empty and focused.
  const [showing, setShowing] = useState(0);
  const [canGrow, setCanGrow] = useState(true);
  const content = useRef<HTMLDivElement>(null);

  useEffect(() => {
    if (!inAppWindow) return;
    return listenWhileMounted(() => core.onQuickShown(() => {
      setText("");
      setShowing((n) => n + 1);
    }));
  }, []);

  useEffect(() => {
    const keyDown = (e: KeyboardEvent) => {
      if (hidesBar(e)) core.quickHide().catch(() => {});
    };
    window.addEventListener("keydown", keyDown);
    return () => window.removeEventListener("keydown", keyDown);
  }, []);

  useEffect(() => {
    const el = content.current;
    if (!inAppWindow || !el || typeof ResizeObserver === "undefined") return;
    const fitter = windowFitter((h) => core.quickResize(h), () => setCanGrow(false));
    fitter.fit(el.getBoundingClientRect().height);
    const observer = new ResizeObserver(() => fitter.fit(el.getBoundingClientRect().height));
    observer.observe(el);
    return () => observer.disconnect();
  }, []);

  const submit = (value: string) => {
    core.quickSubmit(value).catch(() => {});
    setText("");
  };

  return (
    <main class="quick" data-screen="quick" aria-label={words.quickBar.label}>
      <div class="quick-content" ref={content}>
        <Bar key={showing} className="quick-bar" value={text} onChange={setText} onSubmit={submit}
          placeholder={words.home.ask} label={words.quickBar.label} autoFocus
          maxLines={canGrow ? GROWING_LINES : FIXED_LINES} />
        <p class="quick-hint">{QUICK_HINT}</p>
      </div>
    </main>
  );
}
