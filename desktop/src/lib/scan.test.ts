import { afterEach, describe, expect, it } from "vitest";
import { type Elapsed, setLanguage } from "../i18n";
import { elapsed, healthLine, homeChoices, homeWatchCard, readouts, relativeTime, sizeText, wifiStrength } from "./scan";
import type { HealthScan, WatchStatus } from "./types";

afterEach(() => setLanguage("en"));

const scanOf = (over: Partial<HealthScan>): HealthScan => ({ score: 80, scanned_at: "", attention: [], ...over });

describe("elapsed and relative time", () => {
  it.each<[number, Elapsed, string]>([
    [0, { unit: "now" }, "just now"],
    [59_000, { unit: "now" }, "just now"],
    [59_600, { unit: "minutes", count: 1 }, "1 min ago"],
    [90_000, { unit: "minutes", count: 2 }, "2 min ago"],
    [59 * 60_000, { unit: "minutes", count: 59 }, "59 min ago"],
    [59.5 * 60_000, { unit: "hours", count: 1 }, "1 h ago"],
    [23 * 3_600_000, { unit: "hours", count: 23 }, "23 h ago"],
    [30 * 3_600_000, { unit: "days", count: 1 }, "yesterday"],
    [36 * 3_600_000, { unit: "days", count: 2 }, "2 days ago"],
    [-5000, { unit: "now" }, "just now"],
  ])("%i ms", (span, expected, text) => {
    expect(elapsed(1000, 1000 + span)).toEqual(expected);
    expect(relativeTime(1000, 1000 + span)).toBe(text);
  });
});

describe("sizeText", () => {
  it.each<[number, string, string]>([
    [3.24, "3.2 GB", "3.2 GB"], [9.94, "9.9 GB", "9.9 GB"], [9.95, "10 GB", "10 GB"], [182.4, "182 GB", "182.4 GB"],
    [999.4, "999 GB", "999.4 GB"], [999.5, "1 TB", "1 TB"], [1800, "1.8 TB", "1.8 TB"], [0, "0 GB", "0 GB"],
  ])("%d GB", (gb, shown, exact) => {
    expect(sizeText(gb)).toBe(shown);
    expect(sizeText(gb, true)).toBe(exact);
  });

  it("uses the language's decimal sign and unit", () => {
    setLanguage("de");
    expect(sizeText(3.2)).toBe("3,2\u00a0GB");
    setLanguage("fr");
    expect(sizeText(1800)).toBe("1,8 To");
  });
});

describe("wifiStrength", () => {
  it.each([[-40, "strong"], [-60, "strong"], [-61, "good"], [-75, "good"], [-76, "weak"]])("%d dBm", (dbm, word) => {
    expect(wifiStrength(dbm)).toBe(word);
  });
});

describe("healthLine", () => {
  const now = 10_000_000;
  it.each<[string, HealthScan["attention"], string, string]>([
    ["nothing", [], "ok", "Healthy"],
    ["two warnings", [{ area: "disk", severity: "warn", summary: "" }, { area: "memory", severity: "warn", summary: "" }],
      "warn", "Mostly healthy · 2 things need attention"],
    ["one critical", [{ area: "disk", severity: "crit", summary: "" }], "crit", "1 thing needs attention"],
  ])("%s", (_name, attention, tone, text) => {
    expect(healthLine({ at: now - 120_000, result: scanOf({ attention }) }, now)).toEqual({ tone, text, time: "Checked 2 min ago" });
  });
  it("no scan", () => expect(healthLine(null, now)).toEqual({ tone: "none", text: "Not checked yet" }));
});

const full: HealthScan = scanOf({
  battery: { present: true, percent: 80, cycles: 1012, max_capacity_percent: 88, condition: "normal" },
  disk: { free_gb: 182.4, total_gb: 494.4, health: "ok" },
  network: { online: true, connection: "wifi", wifi_signal_dbm: -58 },
  memory: { total_gb: 16, pressure: "normal", swap_used_gb: 1.25 },
  printer: { count: 2, stuck_jobs: 1, paused: 0 },
});

describe("readouts", () => {
  const ids = (scan: HealthScan) => readouts(scan).map((r) => r.id);

  it.each<[string, HealthScan, string[]]>([
    ["five tiles with only memory ok drop memory", {
      ...full,
      attention: [
        { area: "battery", severity: "warn", summary: "" }, { area: "disk", severity: "warn", summary: "" },
        { area: "network", severity: "warn", summary: "" }, { area: "printer", severity: "crit", summary: "" },
      ],
    }, ["battery", "disk", "network", "printer"]],
    ["five tiles all ok drop the printer", full, ["battery", "disk", "network", "memory"]],
    ["five tiles none ok drop the last", {
      ...full,
      attention: ["battery", "disk", "network", "memory", "printer"].map((area) => ({ area, severity: "warn", summary: "" })) as HealthScan["attention"],
    }, ["battery", "disk", "network", "memory"]],
    ["a stuck printer is not hidden behind healthy memory", {
      ...full, attention: [{ area: "printer", severity: "warn", summary: "" }],
    }, ["battery", "disk", "network", "printer"]],
    ["no battery present, no printers", { ...full, battery: { present: false }, printer: { count: 0 } }, ["disk", "network", "memory"]],
    ["a battery without a charge is no tile", { ...full, battery: { present: true } }, ["disk", "network", "memory", "printer"]],
    ["an unknown connection is no tile", { ...full, network: { online: true, connection: "cellular" as "wifi" } },
      ["battery", "disk", "memory", "printer"]],
    ["nothing scanned", scanOf({}), []],
  ])("%s", (_name, scan, expected) => {
    expect(ids(scan)).toEqual(expected);
  });

  it("words every tile", () => {
    const [battery, disk, network, memory] = readouts(full);
    expect(battery).toMatchObject({
      label: "Battery", value: "80%", note: "1,012 cycles", tone: "ok",
      detail: "80% charged · 1,012 cycles · Holds 88% of its original charge · Condition: healthy",
    });
    expect(disk).toMatchObject({ value: "182 GB free", note: "of 494 GB", detail: "182.4 GB free of 494.4 GB · Disk health: fine" });
    expect(network).toMatchObject({ icon: "wifi", value: "Strong", note: "Connected", detail: "Signal \u221258 dBm" });
    expect(memory).toMatchObject({ value: "Normal", note: "16 GB total", detail: "1.3 GB of swap in use · 16 GB of memory" });
    const printer = readouts({ ...full, battery: undefined })[3];
    expect(printer).toMatchObject({ value: "1 job stuck", note: "2 printers", detail: "2 printers · 1 job waiting" });
  });

  it.each<[string, Partial<HealthScan>, Record<string, unknown>]>([
    ["a worn battery shows its condition", { battery: { present: true, percent: 50, cycles: 900, condition: "worn" } },
      { value: "Worn", note: "900 cycles" }],
    ["a battery needing service without cycles", { battery: { present: true, percent: 50, condition: "service recommended" } },
      { value: "Needs service", note: "50%" }],
    ["a failing disk", { disk: { free_gb: 3, health: "fail" }, attention: [{ area: "disk", severity: "crit", summary: "" }] },
      { value: "Failing", note: "3 GB free", detail: "3 GB free · Disk health: reports a problem", tone: "crit" }],
    ["wifi without a signal", { network: { online: true, connection: "wifi", wifi_signal_dbm: null } },
      { value: "Connected", note: "Signal unknown", detail: "macOS shares the signal strength only with Location access" }],
    ["offline on ethernet", { network: { online: false, connection: "ethernet" } },
      { icon: "ethernet", label: "Network", value: "Offline", note: "No internet", tone: "crit" }],
    ["no connection", { network: { online: true, connection: "none" } }, { icon: "wifi", label: "Wi-Fi", value: "Offline" }],
    ["wired", { network: { online: true, connection: "ethernet" } }, { label: "Network", value: "Wired", note: "Connected" }],
    ["no swap", { memory: { pressure: "critical", swap_used_gb: 0 } }, { value: "Heavy pressure", detail: "No swap in use" }],
    ["a paused printer", { printer: { count: 1, stuck_jobs: 0, paused: 1 } }, { value: "Paused", note: "1 printer", detail: "1 printer · 1 paused" }],
  ])("%s", (_name, over, expected) => {
    expect(readouts(scanOf(over))[0]).toMatchObject(expected);
  });
});

describe("homeWatchCard", () => {
  const now = 5_000_000;
  const watch = (over: Partial<WatchStatus> = {}): WatchStatus => ({ on: true, busy: null, put_off: {}, ...over });
  const busy = { app_id: "com.example.call", name: "Call", minutes: 31 };
  const failing = scanOf({ disk: { free_gb: 3, health: "fail" } });
  it.each<[string, HealthScan | null, WatchStatus | null, string | null]>([
    ["nothing", null, null, null],
    ["a failing disk", failing, null, "disk_failing"],
    ["a failing disk put off shows the full disk when under 5 GB", failing, watch({ put_off: { disk_failing: now + 1 } }), "disk_full"],
    ["a failing disk with room put off shows nothing", scanOf({ disk: { free_gb: 50, health: "fail" } }),
      watch({ put_off: { disk_failing: now + 1 } }), null],
    ["a put-off time in the past is no longer away", failing, watch({ put_off: { disk_failing: now } }), "disk_failing"],
    ["a critical disk item means full", scanOf({ attention: [{ area: "disk", severity: "crit", summary: "" }] }), null, "disk_full"],
    ["a disk warning is no card", scanOf({ attention: [{ area: "disk", severity: "warn", summary: "" }] }), null, null],
    ["a battery needing service", scanOf({ battery: { condition: "service recommended" } }), null, "battery_service"],
    ["a battery marked absent", scanOf({ battery: { present: false, condition: "service recommended" } }), null, null],
    ["a busy app", null, watch({ busy }), "busy_app:com.example.call"],
    ["a busy app with the watch off", null, watch({ on: false, busy }), null],
    ["a busy app put off", null, watch({ busy, put_off: { "busy_app:com.example.call": now + 60_000 } }), null],
    ["the scan's cards show with the watch off", failing, watch({ on: false, busy }), "disk_failing"],
    ["a key like toString is not a put-off", failing, watch({ put_off: {} }), "disk_failing"],
  ])("%s", (_name, scan, status, key) => {
    const card = homeWatchCard(scan, status, now);
    expect(card === null ? null : card.kind === "busy_app" ? `busy_app:${card.appId}` : card.kind).toBe(key);
  });
});

describe("homeChoices", () => {
  it("keeps its order and sends the whole-Mac check as a scan", () => {
    expect(homeChoices()).toEqual([
      { text: "My Wi-Fi keeps cutting out", source: "chip" }, { text: "My printer won't print", source: "chip" },
      { text: "My Mac is slow", source: "chip" }, { text: "Check my whole Mac", source: "scan" },
    ]);
  });
});

describe("homeWatchCard with a card put off in this page", () => {
  it("an infinite time keeps the card away", () => {
    const scan = { score: 40, scanned_at: "", attention: [], disk: { free_gb: 3, health: "fail" as const } };
    const card = homeWatchCard(scan, { on: true, busy: null, put_off: { disk_failing: Number.POSITIVE_INFINITY } }, 1);
    expect(card).toEqual({ kind: "disk_full" });
  });
});
