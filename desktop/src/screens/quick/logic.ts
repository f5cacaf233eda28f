// The quick bar's page logic, kept apart from the component so it can be tried without a browser.
import { composing } from "../bar/Bar";

/** Fixed in English whatever the language. */
export const QUICK_HINT = "Enter opens Tovelo with your problem · Shift+Enter adds a line · Esc closes this bar";

/** Lines the bar may grow to while the window can grow, and when it cannot. */
export const GROWING_LINES = 6;
export const FIXED_LINES = 1;

/** True for an Escape that should hide the bar: not one that cancels an input method's composition. */
export function hidesBar(e: { key: string; isComposing?: boolean; keyCode?: number }): boolean {
  return e.key === "Escape" && !composing(e);
}

/**
 * Asks the host for the content's height, rounded up to a whole point, once per change. When the
 * host refuses (it has no such command) the window cannot grow, and `onFixed` hears it once.
 */
export function windowFitter(resize: (height: number) => Promise<unknown>, onFixed: () => void) {
  let asked: number | null = null;
  let fixed = false;
  return {
    fit(contentHeight: number): void {
      if (fixed || !Number.isFinite(contentHeight)) return;
      const height = Math.ceil(contentHeight);
      if (height === asked) return;
      asked = height;
      resize(height).catch(() => {
        if (fixed) return;
        fixed = true;
        onFixed();
      });
    },
    get asked(): number | null { return asked; },
  };
}
