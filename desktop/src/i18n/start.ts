import { core } from "../lib/core";
import { inAppWindow } from "../lib/env";
import { resolveLanguage, setLanguage, spokenIn } from "./index";

/**
 * Settles the page's language before the first drawing. A host that cannot say its language
 * leaves the page in English and deaf to changes.
 */
export async function startLanguage(): Promise<void> {
  if (!inAppWindow) {
    const choice = new URLSearchParams(location.search).get("lang") ?? "auto";
    setLanguage(resolveLanguage(choice, navigator.languages ?? []));
    return;
  }
  try {
    setLanguage(spokenIn(await core.languageGet()));
  } catch {
    return;
  }
  core.onLanguage((info) => setLanguage(spokenIn(info))).catch(() => {});
}
