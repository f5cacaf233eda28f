// Provider words shared by the sign-in card and Settings' ways to sign in.
import { t } from "../i18n";
import type { Platform } from "./env";
import type { Provider } from "./types";

const PROVIDERS: readonly Provider[] = ["apple", "google", "microsoft"];
const NAMES: Record<Provider, string> = { apple: "Apple", google: "Google", microsoft: "Microsoft" };

export function isProvider(word: unknown): word is Provider {
  return typeof word === "string" && (PROVIDERS as readonly string[]).includes(word);
}

export function providerName(word: string): string {
  return isProvider(word) ? NAMES[word] : t().signIn.thatProvider;
}

/** The service's order, each provider once; on Windows its own account comes first. */
export function orderProviders(offered: readonly unknown[], platform: Platform): Provider[] {
  const out: Provider[] = [];
  for (const word of offered) if (isProvider(word) && !out.includes(word)) out.push(word);
  if (platform === "windows" && out.includes("microsoft")) return ["microsoft", ...out.filter((p) => p !== "microsoft")];
  return out;
}

export const browserLine = (p: string): string => t().signIn.browserLine(providerName(p));
export const failedLine = (p: string): string => t().signIn.failedLine(providerName(p));
export const moreStepLine = (p: string): string => t().signIn.moreStepLine(providerName(p));
export const removeLine = (p: string): string => t().signIn.removeLine(providerName(p));
