// Settings' pure rules: which rows show, which words and tones an entry gets, the update lines.
import { pick, type Words } from "../../i18n";
import type { ActivityEntry, CatalogStatus, PermissionGroup, PermissionMode, UiStatus } from "../../lib/types";
import type { SettingsSectionKey } from "../../i18n/groups/settings";
import { functionTitle } from "./standins";

export type SettingsSection = SettingsSectionKey;

export const SETTINGS_SECTIONS: readonly SettingsSection[] =
  ["permissions", "account", "privacy", "history", "this-mac", "helper", "updates"];

export const permissionGroups: readonly PermissionGroup[] =
  ["printer", "network", "power", "cleanup", "apps", "devices", "system", "settings"];

export const MODES: readonly PermissionMode[] = ["auto", "ask", "never"];

export type Tone = "done" | "neutral" | "warn";

export const OUTCOME_TONES: Readonly<Record<string, Tone>> = { ok: "done", undone: "neutral", denied: "neutral", error: "warn", timeout: "warn" };
export const CONVERSATION_TONES: Readonly<Record<string, Tone>> = { fixed: "done", not_fixed: "warn", refused: "neutral", ended: "neutral" };

export function outcomeTone(status: string): Tone {
  return pick(OUTCOME_TONES, status) ?? "neutral";
}

export function conversationTone(status: string): Tone {
  return pick(CONVERSATION_TONES, status) ?? "neutral";
}

/** The rows to show: the known groups the host answered, in the fixed order. */
export function permissionRows(pairs: readonly [string, string][]): [PermissionGroup, PermissionMode][] {
  const modes = new Map(pairs);
  return permissionGroups.flatMap((g) => {
    const mode = modes.get(g);
    return mode !== undefined && (MODES as readonly string[]).includes(mode) ? [[g, mode as PermissionMode]] : [];
  });
}

export function historyTitle(entry: ActivityEntry, words: Words, nameOf = functionTitle): string {
  const name = nameOf(entry.function, "");
  if (!name) return entry.title;
  return entry.kind === "undo" ? words.settings.history.undid(name) : name;
}

export function outcomeWord(status: string, words: Words): string {
  return pick(words.settings.history.outcomes, status) ?? status;
}

export function conversationStatusWord(status: string, words: Words): string {
  return pick(words.settings.history.statuses, status) ?? words.settings.history.unfinished;
}

export function canUndo(entry: ActivityEntry): boolean {
  return entry.undo_id !== null && entry.status === "ok";
}

export function screensLine(ui: UiStatus, words: Words): string {
  return words.settings.updates.screens(ui.active === "built-in" ? null : ui.active, ui.pending);
}

export function functionsLine(catalog: CatalogStatus, words: Words, count: (n: number) => string): string {
  const refused = catalog.last && catalog.last.state === "refused" ? catalog.last.version : null;
  return words.settings.updates.functions(catalog.version, count(catalog.functions), catalog.source === "downloaded", catalog.pending, refused);
}

/** Whether the account has Sign in with Apple: null while the ways are not read. */
export function appleLinked(ways: { identities: { provider: string }[] } | null): boolean | null {
  return ways === null ? null : ways.identities.some((i) => i.provider === "apple");
}
