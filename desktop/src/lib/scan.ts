// Readings of the last health scan: Home's cards and tiles and Settings' health line. Every word
// is read when called, so a language change leaves nothing old behind.
import { count, decimal, type Elapsed, oneDecimal, pick, t } from "../i18n";
import type { HealthScan, LastScan, ProblemSource, ScanArea, WatchCard as WatchCardKey, WatchStatus } from "./types";

export type Tone = "ok" | "warn" | "crit";

export interface Readout {
  id: ScanArea;
  icon: "battery" | "disk" | "wifi" | "ethernet" | "memory" | "printer";
  label: string;
  value: string;
  note?: string;
  detail?: string;
  tone: Tone;
}

export type WatchCard =
  | { kind: "disk_failing" } | { kind: "disk_full" } | { kind: "battery_service" }
  | { kind: "busy_app"; appId: string; name: string };

const MAX_TILES = 4;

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

export function timeFromNow(at: number, now: number): string {
  return t().time.fromNow(elapsed(now, at));
}

export function healthLine(last: LastScan | null, now: number): { tone: Tone | "none"; text: string; time?: string } {
  const words = t().scan;
  if (!last) return { tone: "none", text: words.notChecked };
  const time = words.checked(relativeTime(last.at, now));
  const items = last.result.attention ?? [];
  if (items.length === 0) return { tone: "ok", text: words.healthy, time };
  const tone: Tone = items.some((i) => i.severity === "crit") ? "crit" : "warn";
  const need = words.needAttention(items.length);
  return { tone, text: tone === "warn" ? words.mostlyHealthy(need) : need, time };
}

export function wifiStrength(dbm: number): "strong" | "good" | "weak" {
  return dbm >= -60 ? "strong" : dbm >= -75 ? "good" : "weak";
}

/** Decimal gigabytes, as Finder counts them; `exact` gives the tooltip's figure. */
export function sizeText(gb: number, exact = false): string {
  const sizes = t().sizes;
  if (gb >= 999.5) return sizes.tb(decimal(gb / 1000));
  if (exact || gb < 9.95) return sizes.gb(decimal(gb));
  return sizes.gb(String(Math.round(gb)));
}

function dbmText(dbm: number): string {
  return `${dbm < 0 ? "\u2212" : ""}${Math.abs(Math.round(dbm))} dBm`;
}

function known(n: unknown): n is number {
  return typeof n === "number" && Number.isFinite(n);
}

function toneOf(scan: HealthScan, area: ScanArea): Tone {
  const items = (scan.attention ?? []).filter((i) => i.area === area);
  if (items.some((i) => i.severity === "crit")) return "crit";
  return items.length > 0 ? "warn" : "ok";
}

function joined(parts: (string | undefined | false)[]): string | undefined {
  const kept = parts.filter((p): p is string => typeof p === "string" && p !== "");
  return kept.length ? kept.join(" · ") : undefined;
}

function batteryTile(scan: HealthScan): Readout | undefined {
  const b = scan.battery;
  if (!b || b.present !== true || !known(b.percent)) return undefined;
  const w = t();
  const condition = b.condition === undefined ? undefined : pick(w.scan.battery.conditions as Record<string, string>, b.condition);
  const line = b.condition === undefined ? undefined : pick(w.scan.battery.conditionLine as Record<string, string>, b.condition);
  const charge = w.sizes.percent(String(Math.round(b.percent)));
  const cycles = known(b.cycles) ? w.scan.battery.cycles(count(b.cycles)) : undefined;
  const conditionValue = condition !== undefined && b.condition !== "normal";
  return {
    id: "battery", icon: "battery", label: w.scan.battery.label,
    value: conditionValue ? condition! : charge,
    note: conditionValue ? (cycles ?? charge) : (cycles ?? condition),
    detail: joined([
      w.scan.battery.charged(String(Math.round(b.percent))), cycles,
      known(b.max_capacity_percent) && w.scan.battery.holds(String(Math.round(b.max_capacity_percent))), line,
    ]),
    tone: toneOf(scan, "battery"),
  };
}

function diskTile(scan: HealthScan): Readout | undefined {
  const d = scan.disk;
  if (!d || !known(d.free_gb)) return undefined;
  const w = t().scan.disk;
  const failing = d.health === "fail";
  const total = known(d.total_gb) ? d.total_gb : undefined;
  const health = d.health === undefined || d.health === "unknown" ? undefined : pick(w.health as Record<string, string>, d.health);
  return {
    id: "disk", icon: "disk", label: w.label,
    value: failing ? w.failing : w.free(sizeText(d.free_gb)),
    note: failing ? w.free(sizeText(d.free_gb)) : total === undefined ? undefined : w.of(sizeText(total)),
    detail: joined([
      total === undefined ? w.free(sizeText(d.free_gb, true)) : w.freeOf(sizeText(d.free_gb, true), sizeText(total, true)),
      health,
    ]),
    tone: toneOf(scan, "disk"),
  };
}

function networkTile(scan: HealthScan): Readout | undefined {
  const n = scan.network;
  if (!n) return undefined;
  const w = t();
  const net = w.scan.network;
  if (n.online === false || n.connection === "none") {
    const ethernet = n.connection === "ethernet";
    return {
      id: "network", icon: ethernet ? "ethernet" : "wifi", label: ethernet ? net.network : net.wifi,
      value: net.offline, note: net.noInternet, tone: "crit",
    };
  }
  const tone = toneOf(scan, "network");
  if (n.connection === "wifi") {
    const dbm = known(n.wifi_signal_dbm) ? n.wifi_signal_dbm : undefined;
    return {
      id: "network", icon: "wifi", label: net.wifi,
      value: dbm === undefined ? net.connected : w.scan.wifi[wifiStrength(dbm)],
      note: dbm === undefined ? net.signalUnknown : net.connected,
      detail: dbm === undefined ? w.device.signalUnknown : net.signal(dbmText(dbm)),
      tone,
    };
  }
  if (n.connection === "ethernet") {
    return { id: "network", icon: "ethernet", label: net.network, value: net.wired, note: net.connected, tone };
  }
  return undefined;
}

function memoryTile(scan: HealthScan): Readout | undefined {
  const m = scan.memory;
  if (!m || m.pressure === undefined) return undefined;
  const w = t();
  const mem = w.scan.memory;
  const value = pick(mem.pressure as Record<string, string>, m.pressure);
  if (value === undefined) return undefined;
  const swap = known(m.swap_used_gb) && m.swap_used_gb > 0
    ? mem.swapInUse(w.sizes.gb(oneDecimal(m.swap_used_gb)), w.device.swap)
    : mem.noSwap(w.device.swap);
  return {
    id: "memory", icon: "memory", label: mem.label, value,
    note: known(m.total_gb) ? mem.total(sizeText(m.total_gb)) : undefined,
    detail: joined([swap, known(m.total_gb) && mem.ofMemory(sizeText(m.total_gb, true))]),
    tone: toneOf(scan, "memory"),
  };
}

function printerTile(scan: HealthScan): Readout | undefined {
  const p = scan.printer;
  if (!p || !known(p.count) || p.count <= 0) return undefined;
  const w = t().scan.printer;
  const stuck = known(p.stuck_jobs) ? p.stuck_jobs : 0;
  const paused = known(p.paused) ? p.paused : 0;
  return {
    id: "printer", icon: "printer", label: w.label,
    value: stuck > 0 ? w.stuck(stuck) : paused > 0 ? w.paused : w.ready,
    note: w.printers(p.count),
    detail: joined([w.printers(p.count), stuck > 0 && w.waiting(stuck), paused > 0 && w.pausedCount(paused)]),
    tone: toneOf(scan, "printer"),
  };
}

/**
 * The tiles in a fixed order, at most four; a healthy tile gives way first, so a stuck printer is
 * never hidden behind a healthy memory tile.
 */
export function readouts(scan: HealthScan | null | undefined): Readout[] {
  if (!scan) return [];
  const tiles = [batteryTile(scan), diskTile(scan), networkTile(scan), memoryTile(scan), printerTile(scan)]
    .filter((r): r is Readout => r !== undefined);
  while (tiles.length > MAX_TILES) {
    const ok = tiles.map((r) => r.tone).lastIndexOf("ok");
    tiles.splice(ok >= 0 ? ok : tiles.length - 1, 1);
  }
  return tiles;
}

export function seriousDisk(scan: HealthScan | null | undefined): "failing" | "full" | null {
  if (!scan) return null;
  if (scan.disk?.health === "fail") return "failing";
  return (scan.attention ?? []).some((i) => i.area === "disk" && i.severity === "crit") ? "full" : null;
}

export function watchCardKey(card: WatchCard): WatchCardKey {
  return card.kind === "busy_app" ? `busy_app:${card.appId}` : card.kind;
}

export function homeWatchCard(scan: HealthScan | null | undefined, watch: WatchStatus | null | undefined, now: number): WatchCard | null {
  const candidates: WatchCard[] = [];
  const disk = seriousDisk(scan);
  if (scan) {
    if (disk === "failing") candidates.push({ kind: "disk_failing" });
    const free = scan.disk?.free_gb;
    if (disk === "full" || (disk === "failing" && known(free) && free < 5)) candidates.push({ kind: "disk_full" });
    if (scan.battery && scan.battery.present !== false && scan.battery.condition === "service recommended") {
      candidates.push({ kind: "battery_service" });
    }
  }
  if (watch?.on && watch.busy) candidates.push({ kind: "busy_app", appId: watch.busy.app_id, name: watch.busy.name });
  const putOff = watch?.put_off ?? {};
  return candidates.find((c) => {
    const until = Object.hasOwn(putOff, watchCardKey(c)) ? putOff[watchCardKey(c)] : undefined;
    // A card put off in this page stays away for ever: its time is infinite.
    return !(typeof until === "number" && until > now);
  }) ?? null;
}

export function homeChoices(): { text: string; source: ProblemSource }[] {
  const c = t().home.choices;
  return [
    { text: c.wifi, source: "chip" }, { text: c.printer, source: "chip" }, { text: c.slow, source: "chip" },
    { text: c.whole, source: "scan" },
  ];
}

export const diskFullProblem = (): string => t().home.diskFullProblem;
export const diskFaultProblem = (): string => t().home.diskFaultProblem;
export const batteryServiceProblem = (): string => t().home.batteryProblem;
export const busyAppProblem = (name: string): string => t().home.busyProblem(name);
