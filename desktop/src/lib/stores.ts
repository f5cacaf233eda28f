// The stores the frame holds for every screen: the last health scan, the watch's status, the one
// update check after start and the settings app's name. Each is a small object over the host's
// commands (so a test can hand in its own host) and a hook that the frame calls once.
import { useEffect, useMemo, useState } from "preact/hooks";
import { core, errorCode, errorText, listenWhileMounted, SYSTEM_SETTINGS, type Unlisten } from "./core";
import { inAppWindow } from "./env";
import type { LastScan, UpdateInfo, WatchCard, WatchStatus } from "./types";

/** A scan older than this is run again when the store starts. */
export const SCAN_MAX_AGE_MS = 3_600_000;
export const UPDATE_CHECK_DELAY_MS = 15_000;

export interface ScanView {
  scan: LastScan | null;
  scanning: boolean;
  /** The app has no scan at all. */
  unavailable: boolean;
  error: string | null;
}

export interface ScanState extends ScanView {
  rescan: () => void;
}

type ScanHost = Pick<typeof core, "scanLast" | "scanRun" | "onScan">;

function scanTime(scan: LastScan | null): number | undefined {
  const at = scan?.at;
  return typeof at === "number" ? at : undefined;
}

export class ScanStore {
  view: ScanView = { scan: null, scanning: false, unavailable: false, error: null };
  private readonly watchers = new Set<(view: ScanView) => void>();
  private running = false;
  private heard = false;
  private stopped = false;

  constructor(private readonly host: ScanHost, private readonly now: () => number = Date.now) {}

  subscribe(watcher: (view: ScanView) => void): () => void {
    this.watchers.add(watcher);
    return () => void this.watchers.delete(watcher);
  }

  /** Asks for the kept scan, runs one when it is missing or old, and follows the watch's scans. */
  start(): () => void {
    this.host.scanLast().then((scan) => {
      if (this.stopped) return;
      // A scan the watch sent meanwhile is newer than the kept one.
      if (!this.heard) this.set({ scan });
      const at = scanTime(this.view.scan);
      if (at === undefined || this.now() - at >= SCAN_MAX_AGE_MS) void this.run();
    }, () => {
      if (!this.stopped && !this.heard) void this.run();
    });
    const stopListening = listenWhileMounted((): Promise<Unlisten> => this.host.onScan((scan) => {
      this.heard = true;
      this.set({ scan });
    }));
    return () => {
      this.stopped = true;
      stopListening();
    };
  }

  /** One scan at a time: a second ask while one runs does nothing. */
  async run(): Promise<void> {
    if (this.running || this.stopped) return;
    this.running = true;
    this.set({ scanning: true, error: null });
    // The answer and the end of scanning reach the screens in one change.
    let change: Partial<ScanView>;
    try {
      change = { scan: await this.host.scanRun() };
    } catch (e) {
      change = errorCode(e) === "not_implemented" ? { unavailable: true } : { error: errorText(e) };
    }
    this.running = false;
    this.set({ ...change, scanning: false });
  }

  private set(change: Partial<ScanView>): void {
    if (this.stopped) return;
    this.view = { ...this.view, ...change };
    for (const w of [...this.watchers]) w(this.view);
  }
}

/** Changes of a store's view, drawn by the hook's owner; starts and stops with it. */
function useStoreView<V>(store: { view: V; subscribe(w: (v: V) => void): () => void; start(): () => void }): V {
  const [view, setView] = useState(store.view);
  useEffect(() => {
    if (!inAppWindow) return;
    const unsubscribe = store.subscribe(setView);
    const stop = store.start();
    return () => { unsubscribe(); stop(); };
  }, [store]);
  return view;
}

export function useScan(): ScanState {
  const store = useMemo(() => new ScanStore(core), []);
  const view = useStoreView(store);
  return useMemo(() => ({ ...view, rescan: () => void store.run() }), [view, store]);
}

type WatchHost = Pick<typeof core, "watchStatus" | "watchPutOff" | "onWatch">;

export interface WatchState {
  status: WatchStatus | null;
  putOff: (card: WatchCard) => void;
}

export class WatchStore {
  private host_: WatchStatus | null = null;
  // Put off for the life of this page, whatever the host answers.
  private readonly local = new Set<string>();
  view: WatchStatus | null = null;
  private readonly watchers = new Set<(view: WatchStatus | null) => void>();
  private stopped = false;

  constructor(private readonly host: WatchHost) {}

  subscribe(watcher: (view: WatchStatus | null) => void): () => void {
    this.watchers.add(watcher);
    return () => void this.watchers.delete(watcher);
  }

  start(): () => void {
    this.host.watchStatus().then((s) => this.replace(s), () => {});
    const stopListening = listenWhileMounted(() => this.host.onWatch((s) => this.replace(s)));
    return () => {
      this.stopped = true;
      stopListening();
    };
  }

  putOff(card: WatchCard): void {
    this.local.add(card);
    this.update();
    this.host.watchPutOff(card).then((s) => this.replace(s), () => {});
  }

  private replace(status: WatchStatus): void {
    this.host_ = status;
    this.update();
  }

  private update(): void {
    if (this.stopped) return;
    this.view = mergeWatch(this.host_, this.local);
    for (const w of [...this.watchers]) w(this.view);
  }
}

/** The host's status with the cards put off in this page over it; null while neither exists. */
export function mergeWatch(host: WatchStatus | null, local: ReadonlySet<string>): WatchStatus | null {
  if (!host && local.size === 0) return null;
  const put_off: Record<string, number> = { ...(host?.put_off ?? {}) };
  for (const key of local) put_off[key] = Number.POSITIVE_INFINITY;
  return { on: host?.on ?? true, busy: host?.busy ?? null, put_off };
}

export function useWatch(): WatchState {
  const store = useMemo(() => new WatchStore(core), []);
  const status = useStoreView(store);
  return useMemo(() => ({ status, putOff: (card: WatchCard) => store.putOff(card) }), [status, store]);
}

/** The one update check, `delay` ms after the frame starts; a failure is ignored. */
export function useAvailableUpdate(delay = UPDATE_CHECK_DELAY_MS): UpdateInfo | null {
  const [found, setFound] = useState<UpdateInfo | null>(null);
  useEffect(() => {
    if (!inAppWindow) return;
    let alive = true;
    const timer = setTimeout(() => {
      core.updateCheck().then((info) => { if (alive) setFound(info ?? null); }, () => {});
    }, delay);
    return () => { alive = false; clearTimeout(timer); };
  }, [delay]);
  return found;
}

export interface SettingsApp {
  name: string;
  macosMajor: number | null;
}

export const DEFAULT_SETTINGS_APP: SettingsApp = { name: SYSTEM_SETTINGS, macosMajor: null };

/** What the host answered, read defensively. */
export function settingsAppOf(name: unknown, major: unknown): SettingsApp {
  const trimmed = typeof name === "string" ? name.trim() : "";
  return {
    name: trimmed === "" ? SYSTEM_SETTINGS : trimmed,
    macosMajor: typeof major === "number" && Number.isInteger(major) ? major : null,
  };
}

export function useSettingsApp(): SettingsApp {
  const [app, setApp] = useState<SettingsApp>(DEFAULT_SETTINGS_APP);
  useEffect(() => {
    if (!inAppWindow) return;
    let alive = true;
    Promise.all([core.settingsAppName(), core.macosMajor()]).then(
      ([name, major]) => { if (alive) setApp(settingsAppOf(name, major)); },
      () => {},
    );
    return () => { alive = false; };
  }, []);
  return app;
}
