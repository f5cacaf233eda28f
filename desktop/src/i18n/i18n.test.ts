import { afterEach, describe, expect, it } from "vitest";
import type { Platform } from "../lib/env";
import {
  count, currentLanguage, decimal, type Language, LANGUAGES, oneDecimal, ours, pick, resolveLanguage,
  setLanguage, spokenIn, t, wordsOf,
} from "./index";

afterEach(() => setLanguage("en"));

describe("pick", () => {
  const group = t().common as unknown as Record<string, string>;
  it.each([
    ["back", "Back"],
    ["toString", undefined],
    ["constructor", undefined],
    ["hasOwnProperty", undefined],
    ["__proto__", undefined],
    ["", undefined],
    ["Back", undefined],
  ])("%j → %j", (key, word) => {
    expect(pick(group, key)).toBe(word);
  });
});

describe("languages", () => {
  it.each<[string, readonly string[], Language]>([
    ["auto", ["de-CH", "fr-FR"], "de"],
    ["xx", [], "en"],
    ["fr", ["de-DE"], "fr"],
    ["FR", ["it-IT"], "it"],       // a choice must be exactly one of the codes
    ["auto", ["zh-Hans", "pt_BR"], "pt"],
    ["auto", ["zh-Hans"], "en"],
    ["de-DE", [], "en"],
  ])("resolveLanguage(%j, %j) → %s", (choice, system, expected) => {
    expect(resolveLanguage(choice, system)).toBe(expected);
  });

  it.each([["de-CH", "de"], ["pt_BR", "pt"], ["ES", "es"], ["it", "it"], ["zh-Hans", undefined], ["", undefined], ["english", undefined]])(
    "ours(%j) → %j", (tag, code) => {
      expect(ours(tag)).toBe(code);
    });

  it.each([["pt-PT", "pt"], ["zh-Hans", "en"], ["fr", "fr"]])("spokenIn(%j) → %s", (language, code) => {
    expect(spokenIn({ choice: "auto", system: [], language })).toBe(code);
  });

  it("setLanguage rebuilds the table and nothing old lingers", () => {
    expect(t().common.back).toBe("Back");
    setLanguage("de");
    expect(currentLanguage()).toBe("de");
    expect(t().common.back).toBe("Zurück");
    expect(t().locale).toBe("de-DE");
  });
});

describe("numbers in each locale", () => {
  it.each<[Language, string, string, string, string]>([
    // language, decimal(3.25), decimal(182), oneDecimal(2), count(1012)
    ["en", "3.3", "182", "2.0", "1,012"],
    ["de", "3,3", "182", "2,0", "1.012"],
    ["fr", "3,3", "182", "2,0", "1\u202f012"],
    ["es", "3,3", "182", "2,0", "1012"],
    ["it", "3,3", "182", "2,0", "1012"],
    ["pt", "3,3", "182", "2,0", "1.012"],
  ])("%s", (language, d, whole, one, c) => {
    setLanguage(language);
    expect(decimal(3.25)).toBe(d);
    expect(decimal(182)).toBe(whole);
    expect(oneDecimal(2)).toBe(one);
    expect(count(1012)).toBe(c);
    // Values too large for grouping checks: decimals never group.
    expect(decimal(12345.67)).not.toMatch(/[\s.,\u202f]\d{3}[.,]/);
  });
});

const platforms: Platform[] = ["macos", "windows", "linux"];

// Sample values for every word that takes values; each marker must come out in every language
// exactly where English shows it.
const samples: Record<string, unknown[][]> = {
  "device.settingsApp": [["Other App 42"]],
  "time.ago": [[{ unit: "minutes", count: 37 }], [{ unit: "hours", count: 37 }], [{ unit: "days", count: 37 }]],
  "time.fromNow": [[{ unit: "minutes", count: 37 }], [{ unit: "hours", count: 37 }], [{ unit: "days", count: 37 }]],
  "sizes.bytes": [["«v»"]], "sizes.kb": [["«v»"]], "sizes.mb": [["«v»"]],
  "sizes.gb": [["«v»"]], "sizes.tb": [["«v»"]], "sizes.percent": [["«v»"]],
  "connection.tryingIn": [[37]],
  "signIn.browserLine": [["«p»"]], "signIn.failedLine": [["«p»"]],
  "signIn.moreStepLine": [["«p»"]], "signIn.removeLine": [["«p»"]],
  "home.busyTitle": [["«p»"]], "home.busyProblem": [["«p»"]],
  "scan.checked": [["«v»"]], "scan.needAttention": [[37]], "scan.mostlyHealthy": [["«v»"]],
  "scan.battery.cycles": [["«v»"]], "scan.battery.charged": [["«v»"]], "scan.battery.holds": [["«v»"]],
  "scan.disk.free": [["«v»"]], "scan.disk.of": [["«v»"]], "scan.disk.freeOf": [["«v»", "«p»"]],
  "scan.network.signal": [["«v»"]], "scan.memory.total": [["«v»"]], "scan.memory.swapInUse": [["«v»", "«p»"]],
  "scan.memory.noSwap": [["«p»"]], "scan.memory.ofMemory": [["«v»"]], "scan.printer.stuck": [[37]],
  "scan.printer.printers": [[37]], "scan.printer.waiting": [[37]], "scan.printer.pausedCount": [[37]],
  "cards.openApp": [["«p»"]],
  "conversation.notSentBecause": [["«v»"]], "conversation.stoppingKeep": [["«v»"]],
  "conversation.finishedBeforeStop": [["«p»"]], "conversation.stillRunning": [["«p»"]],
  "conversation.stillRunningKeep": [["«p»", "«v»"]],
  "ui.steps.running": [["«p»"]], "ui.steps.stillRunning": [["«p»"]], "ui.steps.steps": [[37]],
  "ui.steps.stopped": [[37, 37, true], [37, 37, false]], "ui.steps.fixDone": [["«p»", 37]],
  "ui.steps.checksDone": [["«p»", 37, 0], ["«p»", 37, 37]],
  "attachments.text": [[37]], "attachments.removeOne": [["«p»"]], "attachments.tooMany": [[37]],
  // settings
  "settings.modesLegend": [["«p»"]], "settings.account.deleteWarning": [[true], [false], [null]],
  "settings.ways.add": [["«p»"]], "settings.privacy.policyTitle": [["«p»", "«v»"]], "settings.history.undid": [["«p»"]],
  "settings.thisMac.lastFailed": [["«p»"]], "settings.thisMac.onOrOff": [["«p»"]], "settings.language.automatic": [["«p»"]],
  "settings.updates.available": [["«v»"]], "settings.updates.screens": [[null, null], ["«p»", null], ["«p»", "«v»"]],
  "settings.updates.functions": [["«v»", "37", true, null, null], ["«v»", "37", false, "«p»", null], ["«v»", "37", false, null, "Other App 42"]],
};
const markers = ["Other App 42", "37", "«v»", "«p»"];

function leaves(value: unknown, path = ""): Map<string, unknown> {
  const out = new Map<string, unknown>();
  if (value && typeof value === "object" && !Array.isArray(value)) {
    for (const [k, v] of Object.entries(value)) for (const [p, leaf] of leaves(v, path ? `${path}.${k}` : k)) out.set(p, leaf);
  } else out.set(path, value);
  return out;
}

function placeholders(path: string, word: unknown): string[] {
  if (typeof word !== "function") return [];
  const runs = samples[path];
  if (!runs) throw new Error(`no sample values for ${path}`);
  return runs.map((args) => {
    const text = word(...args);
    if (typeof text !== "string") throw new Error(`${path} gives no text`);
    return markers.filter((m) => text.includes(m)).join("+");
  });
}

describe("key parity", () => {
  const cases = LANGUAGES.filter((l) => l.code !== "en").flatMap((l) => platforms.map((p) => [l.code, p] as const));
  it.each(cases)("%s on %s has English's keys, kinds and placeholders", (code, on) => {
    const english = leaves(wordsOf("en", on));
    const other = leaves(wordsOf(code, on));
    expect([...other.keys()].sort()).toEqual([...english.keys()].sort());
    for (const [path, word] of english) {
      const theirs = other.get(path);
      expect(typeof theirs, path).toBe(typeof word);
      expect(placeholders(path, theirs), path).toEqual(placeholders(path, word));
      if (typeof theirs === "string") expect(theirs.length, path).toBeGreaterThan(0);
    }
  });

  // A placeholder left in a plain string (or a brace typed by hand) would show on screen as is.
  it.each(LANGUAGES.map((l) => l.code))("%s shows no unfilled placeholder", (code) => {
    for (const [path, word] of leaves(wordsOf(code))) {
      const texts = typeof word === "function" ? (samples[path] ?? []).map((args) => word(...args)) : [word];
      for (const text of texts) expect(String(text), path).not.toMatch(/[{}]/);
    }
  });

  it("a word whose placeholders changed is caught", () => {
    const broken = { ...wordsOf("en"), sizes: { ...wordsOf("en").sizes, gb: () => "GB" } };
    expect(placeholders("sizes.gb", broken.sizes.gb)).not.toEqual(placeholders("sizes.gb", wordsOf("en").sizes.gb));
  });
});

describe("per-language rules", () => {
  it.each<[Language, string, string, string, string]>([
    // language, device word (Mac/Windows/Linux joined), gb("5"), percent("5")
    ["en", "Mac/PC/computer", "5 GB", "5%", "Welcome to Tovelo"],
    ["de", "Mac/PC/Computer", "5\u00a0GB", "5\u00a0%", "Willkommen bei Tovelo"],
    ["fr", "Mac/PC/ordinateur", "5 Go", "5\u00a0%", "Bienvenue dans Tovelo"],
    ["es", "Mac/equipo/equipo", "5 GB", "5\u00a0%", "Te damos la bienvenida a Tovelo"],
    ["it", "Mac/PC/computer", "5 GB", "5%", "Ti diamo il benvenuto in Tovelo"],
    ["pt", "Mac/PC/computador", "5 GB", "5%", "Boas-vindas ao Tovelo"],
  ])("%s", (code, devices, gb, percent, welcome) => {
    expect(platforms.map((p) => wordsOf(code, p).device.name).join("/")).toBe(devices);
    expect(platforms.map((p) => wordsOf(code, p).device.system)).toEqual(["macOS", "Windows", "Linux"]);
    expect(wordsOf(code).sizes.gb("5")).toBe(gb);
    expect(wordsOf(code).sizes.percent("5")).toBe(percent);
    expect(wordsOf(code).signIn.welcome).toBe(welcome);
  });

  it.each<[Language, string, string, string]>([
    ["en", "System Settings", "System Preferences", "Settings"],
    ["de", "Systemeinstellungen", "Systemeinstellungen", "Einstellungen"],
    ["fr", "Réglages Système", "Préférences Système", "Paramètres"],
    ["es", "Ajustes del Sistema", "Preferencias del Sistema", "Configuración"],
    ["it", "Impostazioni di Sistema", "Preferenze di Sistema", "Impostazioni"],
    ["pt", "Ajustes do Sistema", "Preferências do Sistema", "Configurações"],
  ])("settings app names in %s", (code, settings, preferences, plain) => {
    const name = wordsOf(code).device.settingsApp;
    expect([name("System Settings"), name("System Preferences"), name("Settings")]).toEqual([settings, preferences, plain]);
    expect(name("toString")).toBe("toString");
    expect(name("Réglages")).toBe("Réglages");
  });

  it("English time words", () => {
    const { ago, fromNow } = wordsOf("en").time;
    expect([ago({ unit: "now" }), ago({ unit: "minutes", count: 5 }), ago({ unit: "hours", count: 2 }),
      ago({ unit: "days", count: 1 }), ago({ unit: "days", count: 3 })])
      .toEqual(["just now", "5 min ago", "2 h ago", "yesterday", "3 days ago"]);
    expect([fromNow({ unit: "now" }), fromNow({ unit: "days", count: 1 }), fromNow({ unit: "days", count: 4 })])
      .toEqual(["now", "tomorrow", "4 days from now"]);
  });
});
