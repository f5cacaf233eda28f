import { describe, expect, it } from "vitest";
import type { Unlisten } from "./core";
import { DEFAULT_SETTINGS_APP, mergeWatch, SCAN_MAX_AGE_MS, ScanStore, settingsAppOf, WatchStore } from "./stores";
import type { LastScan, WatchCard, WatchStatus } from "./types";

// Scan records here carry only what the store passes through.
const scanned = (s: object) => s as LastScan;

// A promise the test settles when it wants to.
function deferred<T>() {
  let resolve!: (v: T) => void;
  let reject!: (e: unknown) => void;
  const promise = new Promise<T>((res, rej) => { resolve = res; reject = rej; });
  return { promise, resolve, reject };
}
const settle = () => new Promise((done) => setTimeout(done, 0));

const NOW = 10 * SCAN_MAX_AGE_MS;

function scanHost() {
  const log: string[] = [];
  const last = deferred<LastScan | null>();
  const runs: ReturnType<typeof deferred<LastScan>>[] = [];
  let emit: (scan: LastScan) => void = () => {};
  const host = {
    scanLast: () => { log.push("scan_last"); return last.promise; },
    scanRun: () => { log.push("scan_run"); const d = deferred<LastScan>(); runs.push(d); return d.promise; },
    onScan: (handler: (scan: LastScan) => void): Promise<Unlisten> => {
      log.push("listen:scan");
      emit = handler;
      return Promise.resolve(() => { log.push("unlisten:scan"); });
    },
  };
  return { host, log, last, runs, emit: (s: LastScan) => emit(s) };
}

describe("scan store", () => {
  it.each<[string, LastScan | null | "fails", boolean]>([
    ["no kept scan", null, true],
    ["a kept scan an hour old", scanned({ at: NOW - SCAN_MAX_AGE_MS, result: {} }), true],
    ["a kept scan just under an hour old", scanned({ at: NOW - SCAN_MAX_AGE_MS + 1, result: {} }), false],
    ["a kept scan without a time", scanned({ result: {} }), true],
    ["a failed scan_last", "fails", true],
  ])("%s", async (_name, kept, runs) => {
    const h = scanHost();
    const store = new ScanStore(h.host, () => NOW);
    store.start();
    expect(h.log).toEqual(["scan_last", "listen:scan"]);
    if (kept === "fails") h.last.reject("no database");
    else h.last.resolve(kept);
    await settle();
    expect(h.log.includes("scan_run")).toBe(runs);
    expect(store.view.scanning).toBe(runs);
    if (kept !== "fails") expect(store.view.scan).toEqual(kept);
  });

  it("runs one scan at a time and takes its answer", async () => {
    const h = scanHost();
    const store = new ScanStore(h.host, () => NOW);
    const views: boolean[] = [];
    store.subscribe((v) => views.push(v.scanning));
    void store.run();
    void store.run();
    expect(h.runs.length).toBe(1);
    h.runs[0].resolve(scanned({ at: NOW, result: { ok: true } }));
    await settle();
    expect(store.view).toEqual({ scan: { at: NOW, result: { ok: true } }, scanning: false, unavailable: false, error: null });
    expect(views).toEqual([true, false]);
    void store.run();
    expect(h.runs.length).toBe(2);
  });

  it.each<[string, unknown, Partial<{ unavailable: boolean; error: string | null }>]>([
    ["a record with the code not_implemented", { code: "not_implemented", message: "no scan here" }, { unavailable: true, error: null }],
    ["a record with another code", { code: "timeout", message: "The scan took too long" }, { unavailable: false, error: "The scan took too long" }],
    ["a text", "database locked", { unavailable: false, error: "database locked" }],
  ])("a failed run: %s", async (_name, failure, expected) => {
    const h = scanHost();
    const store = new ScanStore(h.host, () => NOW);
    void store.run();
    h.runs[0].reject(failure);
    await settle();
    expect(store.view).toMatchObject({ scanning: false, ...expected });
  });

  it("a new run clears the last error", async () => {
    const h = scanHost();
    const store = new ScanStore(h.host, () => NOW);
    void store.run();
    h.runs[0].reject("first failed");
    await settle();
    void store.run();
    expect(store.view.error).toBeNull();
  });

  it("a scan the watch sent is shown at once and an older kept one does not replace it", async () => {
    const h = scanHost();
    const store = new ScanStore(h.host, () => NOW);
    store.start();
    await settle();
    h.emit(scanned({ at: NOW - 5, result: { from: "watch" } }));
    expect(store.view.scan).toEqual({ at: NOW - 5, result: { from: "watch" } });
    h.last.resolve(scanned({ at: NOW - 100, result: { from: "kept" } }));
    await settle();
    expect(store.view.scan).toEqual({ at: NOW - 5, result: { from: "watch" } });
    expect(h.log).not.toContain("scan_run");
  });

  it("a stopped store stops listening and drops late answers", async () => {
    const h = scanHost();
    const store = new ScanStore(h.host, () => NOW);
    const stop = store.start();
    await settle();
    stop();
    expect(h.log).toContain("unlisten:scan");
    h.last.resolve(null);
    await settle();
    expect(h.log).not.toContain("scan_run");
    expect(store.view.scan).toBeNull();
  });
});

function watchHost(putOffFails = false) {
  const log: string[] = [];
  const status = deferred<WatchStatus>();
  let emit: (s: WatchStatus) => void = () => {};
  const putOffs: ReturnType<typeof deferred<WatchStatus>>[] = [];
  const host = {
    watchStatus: () => { log.push("watch_status"); return status.promise; },
    watchPutOff: (card: WatchCard) => {
      log.push(`watch_put_off ${card}`);
      const d = deferred<WatchStatus>();
      putOffs.push(d);
      if (putOffFails) d.reject("no database");
      return d.promise;
    },
    onWatch: (handler: (s: WatchStatus) => void): Promise<Unlisten> => {
      log.push("listen:watch");
      emit = handler;
      return Promise.resolve(() => {});
    },
  };
  return { host, log, status, putOffs, emit: (s: WatchStatus) => emit(s) };
}

const busy = { app_id: "us.zoom.xos", name: "Zoom", minutes: 42 };

describe("watch store", () => {
  it("starts with watch_status, then follows the event", async () => {
    const h = watchHost();
    const store = new WatchStore(h.host);
    store.start();
    expect(h.log).toEqual(["watch_status", "listen:watch"]);
    expect(store.view).toBeNull();
    h.status.resolve({ on: true, busy: null, put_off: {} });
    await settle();
    expect(store.view).toEqual({ on: true, busy: null, put_off: {} });
    h.emit({ on: false, busy, put_off: { disk_full: 99 } });
    expect(store.view).toEqual({ on: false, busy, put_off: { disk_full: 99 } });
  });

  it("a card put off goes at once and stays gone when the host fails", async () => {
    const h = watchHost(true);
    const store = new WatchStore(h.host);
    store.start();
    h.status.reject("not ready");
    await settle();
    expect(store.view).toBeNull();
    store.putOff("busy_app:us.zoom.xos");
    expect(h.log).toContain("watch_put_off busy_app:us.zoom.xos");
    expect(store.view).toEqual({ on: true, busy: null, put_off: { "busy_app:us.zoom.xos": Infinity } });
    await settle();
    h.emit({ on: true, busy, put_off: {} });
    expect(store.view?.put_off["busy_app:us.zoom.xos"]).toBe(Infinity);
  });

  it("the host's answer to a put-off replaces its status under the local key", async () => {
    const h = watchHost();
    const store = new WatchStore(h.host);
    store.putOff("disk_full");
    h.putOffs[0].resolve({ on: true, busy, put_off: { disk_full: 1234, battery_service: 55 } });
    await settle();
    expect(store.view).toEqual({ on: true, busy, put_off: { disk_full: Infinity, battery_service: 55 } });
  });

  it.each<[string, WatchStatus | null, string[], WatchStatus | null]>([
    ["nothing known", null, [], null],
    ["only a local key", null, ["disk_full"], { on: true, busy: null, put_off: { disk_full: Infinity } }],
    ["only the host", { on: false, busy, put_off: { x: 1 } }, [], { on: false, busy, put_off: { x: 1 } }],
    ["both, local over host", { on: true, busy: null, put_off: { disk_full: 1, y: 2 } }, ["disk_full"],
      { on: true, busy: null, put_off: { disk_full: Infinity, y: 2 } }],
  ])("mergeWatch: %s", (_name, host, local, merged) => {
    expect(mergeWatch(host, new Set(local))).toEqual(merged);
  });
});

describe("settings app", () => {
  it.each<[string, unknown, unknown, { name: string; macosMajor: number | null }]>([
    ["the host's answers", "System Preferences", 12, { name: "System Preferences", macosMajor: 12 }],
    ["a name with spaces around it", "  System Settings \n", 15, { name: "System Settings", macosMajor: 15 }],
    ["an empty name", "   ", 14, { name: "System Settings", macosMajor: 14 }],
    ["not a text, not a number", 7, "15", DEFAULT_SETTINGS_APP],
    ["a version with a fraction", "Settings", 13.5, { name: "Settings", macosMajor: null }],
    ["nothing", null, null, DEFAULT_SETTINGS_APP],
  ])("%s", (_name, name, major, expected) => {
    expect(settingsAppOf(name, major)).toEqual(expected);
  });
});
