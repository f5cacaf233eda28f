// Stand-ins for helpers of other screens' modules (the scan's time words, the sign-in card's
// provider words, the catalog functions' names) that Settings reads; each keeps the rule of the
// real one, so swapping the import is all that changes when those modules come.
import { pick, t } from "../../i18n";
import type { Elapsed } from "../../i18n";
import { platform, type Platform } from "../../lib/env";
import type { Provider } from "../../lib/types";

export function elapsed(from: number, to: number): Elapsed {
  const seconds = Math.max(0, Math.round((to - from) / 1000));
  if (seconds < 60) return { unit: "now" };
  const minutes = Math.round(seconds / 60);
  if (minutes < 60) return { unit: "minutes", count: minutes };
  const hours = Math.round(minutes / 60);
  if (hours < 24) return { unit: "hours", count: hours };
  return { unit: "days", count: Math.round(hours / 24) };
}

export function relativeTime(at: number, now: number): string {
  return t().time.ago(elapsed(at, now));
}

const PROVIDERS: readonly Provider[] = ["apple", "google", "microsoft"];

export function isProvider(word: string): word is Provider {
  return (PROVIDERS as readonly string[]).includes(word);
}

export function providerName(provider: string): string {
  return provider === "apple" ? "Apple" : provider === "google" ? "Google" : provider === "microsoft" ? "Microsoft" : t().signIn.thatProvider;
}

export function orderProviders(offered: readonly string[], on: Platform = platform): Provider[] {
  const out: Provider[] = [];
  for (const word of offered) if (isProvider(word) && !out.includes(word)) out.push(word);
  if (on === "windows" && out.includes("microsoft")) return ["microsoft", ...out.filter((p) => p !== "microsoft")];
  return out;
}

/** A function's name in the current language, or the fallback. */
export function functionTitle(id: string | null, fallback: string): string {
  return (id !== null ? pick(t().functions as Readonly<Record<string, string>>, id) : undefined) ?? fallback;
}
