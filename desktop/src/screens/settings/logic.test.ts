import { afterEach, describe, expect, it } from "vitest";
import { setLanguage, t, wordsOf } from "../../i18n";
import type { ActivityEntry, CatalogStatus } from "../../lib/types";
import {
  appleLinked, canUndo, conversationStatusWord, conversationTone, functionsLine, historyTitle, outcomeTone, outcomeWord,
  permissionRows, screensLine,
} from "./logic";
import { policyIn, policyLanguage } from "./policy";

afterEach(() => setLanguage("en"));

const entry = (over: Partial<ActivityEntry>): ActivityEntry => ({
  id: 1, at: 0, problem_id: null, kind: "action", function: null, title: "Host title", status: "ok", detail: "", undo_id: null, ...over,
});

describe("permission rows", () => {
  it.each<[string, [string, string][], string[]]>([
    ["every group, host order ignored", [["settings", "ask"], ["printer", "auto"], ["network", "never"], ["power", "ask"],
      ["cleanup", "ask"], ["apps", "ask"], ["devices", "ask"], ["system", "ask"]],
      ["printer", "network", "power", "cleanup", "apps", "devices", "system", "settings"]],
    ["five groups give exactly five rows", [["apps", "ask"], ["printer", "auto"], ["system", "never"], ["cleanup", "ask"], ["network", "ask"]],
      ["printer", "network", "cleanup", "apps", "system"]],
    ["an unknown group gets no row", [["printer", "auto"], ["toaster", "ask"]], ["printer"]],
    ["an unknown mode gets no row", [["printer", "sometimes"], ["network", "ask"]], ["network"]],
    ["nothing answered", [], []],
  ])("%s", (_, pairs, groups) => {
    expect(permissionRows(pairs).map(([g]) => g)).toEqual(groups);
  });
  it("keeps the host's mode", () => {
    expect(permissionRows([["power", "never"]])).toEqual([["power", "never"]]);
  });
});

describe("history", () => {
  it.each<[string, Partial<ActivityEntry>, string]>([
    ["an unknown function shows the host's title", { function: "x.unknown" }, "Host title"],
    ["no function shows the host's title", { function: null }, "Host title"],
    ["an undo of an unknown function shows the host's title", { kind: "undo", function: "x.unknown" }, "Host title"],
    ["a name the words do not own is not taken", { function: "toString" }, "Host title"],
    ["a function of the catalog in the current language", { function: "cleanup.empty_trash" }, "Empty the Trash"],
    ["its undo", { kind: "undo", function: "cleanup.empty_trash" }, "Undid: empty the trash"],
  ])("%s", (_, over, title) => {
    expect(historyTitle(entry(over), t())).toBe(title);
  });

  it.each<[string, Partial<ActivityEntry>, string]>([
    ["a known function shows its name", { function: "printer.resume" }, "Resume the Printer"],
    ["an undo of a known function reads Undid: and the name in lower case", { kind: "undo", function: "printer.resume" }, "Undid: resume the printer"],
  ])("%s", (_, over, title) => {
    const names: Record<string, string> = { "printer.resume": "Resume the Printer" };
    const nameOf = (id: string | null, fallback: string) => (id && Object.hasOwn(names, id) ? names[id] : fallback);
    expect(historyTitle(entry(over), t(), nameOf)).toBe(title);
  });

  it.each<[ActivityEntry["status"], number | null, boolean]>([
    ["ok", 7, true], ["undone", 7, false], ["error", 7, false], ["ok", null, false], ["denied", 3, false],
  ])("status %s with undo id %s has Undo: %s", (status, undo_id, expected) => {
    expect(canUndo(entry({ status, undo_id }))).toBe(expected);
  });

  it.each([["ok", "Done", "done"], ["undone", "Undone", "neutral"], ["denied", "You said no", "neutral"],
    ["error", "Didn't work", "warn"], ["timeout", "Took too long", "warn"], ["later", "later", "neutral"],
    ["toString", "toString", "neutral"]])("outcome %s → %s in %s", (status, word, tone) => {
    expect(outcomeWord(status, t())).toBe(word);
    expect(outcomeTone(status)).toBe(tone);
  });

  it.each([["fixed", "Fixed", "done"], ["not_fixed", "Not fixed", "warn"], ["refused", "Ended", "neutral"],
    ["ended", "Ended", "neutral"], ["diagnosing", "Unfinished", "neutral"], ["constructor", "Unfinished", "neutral"]])(
    "conversation %s → %s in %s", (status, word, tone) => {
      expect(conversationStatusWord(status, t())).toBe(word);
      expect(conversationTone(status)).toBe(tone);
    });
});

describe("updates' details", () => {
  const catalog = (over: Partial<CatalogStatus>): CatalogStatus => ({
    version: "2026.12.19-1", functions: 1012, signed_by: "dev", source: "built-in", pending: null, last: null, ...over,
  });
  it.each<[string, string | null, string]>([
    ["built-in", null, "Screens: built into this version. New screens arrive on their own; the app checks a few times a day."],
    ["1.2.0", null, "Screens: package 1.2.0. New screens arrive on their own; the app checks a few times a day."],
    ["built-in", "1.3.0", "Screens: built into this version · package 1.3.0 is downloaded and will be used after the next restart. New screens arrive on their own; the app checks a few times a day."],
  ])("screens %s / %s", (active, pending, line) => {
    expect(screensLine({ active, pending }, t())).toBe(line);
  });
  it.each<[string, Partial<CatalogStatus>, string]>([
    ["built in", {}, "Functions: catalog 2026.12.19-1 (1,012 functions, built into this version). New functions arrive on their own when the server has them."],
    ["downloaded with one pending", { source: "downloaded", pending: "2026.12.20-1" },
      "Functions: catalog 2026.12.19-1 (1,012 functions, downloaded from the server) · catalog 2026.12.20-1 is downloaded and will be used after the next restart. New functions arrive on their own when the server has them."],
    ["a refused one", { last: { state: "refused", version: "2027.1.1-1", reason: "needs app 0.5" } },
      "Functions: catalog 2026.12.19-1 (1,012 functions, built into this version) · catalog 2027.1.1-1 needs a newer app. New functions arrive on their own when the server has them."],
    ["a failed one is not named", { last: { state: "failed", version: "2027.1.1-1", reason: "bad signature" } },
      "Functions: catalog 2026.12.19-1 (1,012 functions, built into this version). New functions arrive on their own when the server has them."],
  ])("functions: %s", (_, over, line) => {
    expect(functionsLine(catalog(over), t(), (n) => n.toLocaleString("en-US"))).toBe(line);
  });
});

describe("account", () => {
  const warning = (apple: boolean | null) => t().settings.account.deleteWarning(apple);
  it.each<[string, { identities: { provider: string }[] } | null, string]>([
    ["ways unknown", null, "This deletes your account, your devices and your problem records on the server, and the history and alias map on this Mac. It cannot be undone. If you signed in with Apple, it also ends Tovelo's connection to your Apple Account."],
    ["Apple linked", { identities: [{ provider: "google" }, { provider: "apple" }] }, "This deletes your account, your devices and your problem records on the server, and the history and alias map on this Mac, and ends Tovelo's connection to your Apple Account. It cannot be undone."],
    ["no Apple", { identities: [{ provider: "google" }] }, "This deletes your account, your devices and your problem records on the server, and the history and alias map on this Mac. It cannot be undone."],
  ])("deletion warning, %s", (_, ways, text) => {
    expect(warning(appleLinked(ways))).toBe(text);
  });

});

describe("privacy policy", () => {
  it.each([["de-DE", "de"], ["pt-BR", "pt"], ["fr_CA", "fr"], ["ES", "es"], ["it", "it"], ["en-US", "en"], ["zh-Hans", "en"], ["", "en"]])(
    "policyIn(%j) is the %s policy", (tag, lang) => {
      expect(policyLanguage(tag)).toBe(lang);
      expect(policyIn(tag).lang).toBe(lang);
    });

  it("every language has the seven sections of the same English version; translations say the English applies", () => {
    const english = policyIn("en");
    expect(english.sections).toHaveLength(7);
    expect(english.translates).toBeUndefined();
    expect(english.appliesNote).toBeUndefined();
    for (const tag of ["de", "fr", "es", "it", "pt"]) {
      const p = policyIn(tag);
      expect(p.sections, tag).toHaveLength(7);
      expect(p.translates, tag).toBe(english.version);
      expect(p.version, tag).toBe(english.version);
      expect(p.appliesNote, tag).toBeTruthy();
      expect(p.sections.map((s) => s.bullets.length), tag).toEqual(english.sections.map((s) => s.bullets.length));
    }
    expect(english.version).toMatch(/^\d{4}-\d{2}-\d{2}$/);
  });

  it("names the owner and the contact from the build settings in every language", () => {
    for (const tag of ["en", "de", "fr", "es", "it", "pt"]) {
      const text = JSON.stringify(policyIn(tag, { name: "«owner»", contact: "«contact»" }));
      expect(text, tag).toContain("«owner»");
      expect(text, tag).toContain("«contact»");
    }
  });

  it("the German table shows the German policy", () => {
    setLanguage("de");
    expect(policyIn(t().locale).title).toBe("Datenschutzerklärung");
    expect(wordsOf("pt").locale).toBe("pt-BR");
    expect(policyIn(wordsOf("pt").locale).lang).toBe("pt");
  });
});
