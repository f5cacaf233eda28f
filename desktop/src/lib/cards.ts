// Words of the conversation's cards, worked out from a call and the settings app's name.
import { pick, t } from "../i18n";
import type { SettingsPage } from "../i18n/groups/cards";
import type { SettingsApp } from "./stores";
import type { CallEntry } from "./types";

/** The function's name in the page's language when the words know it, else the host's title. */
export function functionTitle(id: string, fallback: string): string {
  return pick(t().functions as Readonly<Record<string, string>>, id) || fallback;
}

export function approvalBody(call: CallEntry): string {
  return call.why ?? call.summary;
}

export interface CardPill {
  tone: "neutral" | "safe" | "warn";
  text: string;
}

export function approvalPills(call: CallEntry): CardPill[] {
  const words = t();
  const p = words.cards.pills;
  const pills: CardPill[] = [
    call.risk === "high" ? { tone: "warn", text: p.risky }
    : call.risk === "medium" ? { tone: "neutral", text: p.medium }
    : { tone: "safe", text: p.safe },
  ];
  if (call.undo) pills.push(call.undo.strategy === "none" ? { tone: "warn", text: p.cantRestore } : { tone: "safe", text: p.canUndo });
  if (call.needs_admin) pills.push({ tone: "neutral", text: words.device.adminPill });
  return pills;
}

export function blockedText(): string {
  return t().cards.blocked.other;
}

type OlderKey = keyof ReturnType<typeof t>["cards"]["olderPages"];

// Oldest first: the first row whose last version is at least the Mac's names the page.
const OLDER: readonly [SettingsPage, number, OlderKey][] = [
  ["wifi", 12, "wifi12"], ["login_items", 12, "loginItems12"], ["appearance", 12, "appearance12"],
  ["lock_screen", 12, "lockScreen12"], ["notifications", 12, "notifications12"], ["wallpaper", 12, "wallpaper12"],
  ["desktop_dock", 12, "dock12"], ["control_center", 12, "dock12"], ["login_items", 14, "loginItems14"],
  ["control_center", 15, "controlCenter15"],
];

export function settingsPageTitles(): Readonly<Record<SettingsPage, string>> {
  return t().cards.settingsPages;
}

export function settingsPageTitle(page: string, version: number | null): string | undefined {
  const words = t().cards;
  const newest = pick(words.settingsPages as Record<string, string>, page);
  if (newest === undefined) return undefined;
  if (version !== null) {
    const row = OLDER.find(([p, last]) => p === page && last >= version);
    if (row) return words.olderPages[row[2]];
  }
  return newest;
}

export function settingsCard(page: string, app: SettingsApp): { eyebrow: string; title: string; button: string } {
  const words = t();
  const name = words.device.settingsApp(app.name);
  const opens = page === "storage" && app.macosMajor !== null && app.macosMajor <= 12 ? words.cards.storageManagement : name;
  return {
    eyebrow: opens,
    title: settingsPageTitle(page, app.macosMajor) ?? words.cards.openApp(name),
    button: words.cards.openApp(opens),
  };
}
