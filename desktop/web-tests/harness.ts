/**
 * Browser tests of the built web UI: Debian's Chromium, driven by playwright-core, loads the
 * production build from a loopback server that answers with the same content-security-policy
 * header the app's scheme sends, and a stand-in of the app's page bridge is installed by an init
 * script before any page code runs.
 *
 * How a screen's test uses it (a file `*.browser.ts` under `src/` or `web-tests/`, run by
 * `scripts/web-test` after the build):
 *
 *   import { afterAll, beforeAll, expect, it } from "vitest";
 *   import { openHarness, type Harness } from "../../../web-tests/harness";
 *
 *   let h: Harness;
 *   beforeAll(async () => { h = await openHarness(); });
 *   afterAll(() => h.close());
 *
 *   it("Home shows once signed in", async () => {
 *     const app = await h.open({ answers: {
 *       auth_state: { ok: { state: "signed_in", email: "a@b.c", device_id: "d" } },
 *       snapshot: { ok: { connection: { state: "online" } } },
 *     } });
 *     await app.page.locator('[data-screen="home"]').waitFor();
 *     await app.emit("core", { kind: "connection", connection: { state: "connecting" } });
 *     expect(await app.callsOf("start_problem")).toEqual([]);
 *     await app.screenshot("home-connecting");
 *     await app.close();
 *   });
 *
 * Answers are scripted per command: `{ ok: value }` resolves, `{ error: value }` rejects with the
 * host's error value, `{ hold: true }` leaves the call waiting until `app.release(command, reply)`;
 * a list gives successive calls successive answers (the last one repeats). A command without an
 * answer resolves with null, the way most commands answer. `app.answer` changes an answer while
 * the page runs. Every call and every subscription lands in the call log, in the order the page
 * made them: `{ command, args }`, and `{ command: "listen:<event>" }` for a subscription.
 * Timers: `open({ clockAt })` fakes the page's clock; `app.pauseClock()` then holds it, and
 * `app.page.clock.runFor(ms)` moves it (toasts, delayed checks, countdowns).
 */
import { createServer, type Server } from "node:http";
import { createHash } from "node:crypto";
import { mkdirSync, readFileSync, statSync } from "node:fs";
import { extname, join, normalize, resolve, sep } from "node:path";
import { fileURLToPath } from "node:url";
import { chromium, type Browser, type BrowserContext, type Page } from "playwright-core";

const here = fileURLToPath(new URL(".", import.meta.url));
export const webOut = resolve(process.env.TOVELO_WEB_OUT ?? join(here, "../../build/web-ui"));
export const artifacts = resolve(process.env.TOVELO_WEB_ARTIFACTS ?? join(here, "../../build/web-artifacts"));
const chromiumPath = process.env.TOVELO_CHROMIUM ?? "/usr/bin/chromium";

// The app's web views present themselves as a Mac's, so the tables speak of a Mac here too.
const macAgent =
  "Mozilla/5.0 (Macintosh; Intel Mac OS X 10_15_7) AppleWebKit/605.1.15 (KHTML, like Gecko) Version/18.0 Safari/605.1.15";

export type Reply = { ok: unknown } | { error: unknown } | { hold: true };
export type Answers = Record<string, Reply | Reply[]>;
export interface Call { command: string; args?: unknown }

const mimes: Record<string, string> = {
  ".html": "text/html", ".js": "text/javascript", ".css": "text/css", ".map": "application/json",
  ".svg": "image/svg+xml", ".png": "image/png",
};

/** The policy the built page carries in its meta element. */
export function pagePolicy(html: string): string {
  const m = /<meta http-equiv="Content-Security-Policy" content="([^"]*)"/.exec(html);
  if (!m) throw new Error("the built page carries no content-security-policy");
  return m[1];
}

/**
 * The header of an HTML page, derived the way the app derives it: the page's policy with a
 * script-src of the origin and the hash of the one module script the page loads.
 */
export function headerPolicy(html: string, script: Uint8Array): string {
  const hash = createHash("sha256").update(script).digest("base64");
  return `${pagePolicy(html)}; script-src 'self' 'sha256-${hash}'`;
}

function builtScript(html: string): Uint8Array {
  const m = /<script type="module" crossorigin src="\/([^"]+)"/.exec(html);
  if (!m) throw new Error("the built page loads no module script");
  return readFileSync(join(webOut, m[1]));
}

function serve(root: string): Promise<{ server: Server; origin: string; policy: string }> {
  const html = readFileSync(join(root, "index.html"), "utf8");
  const policy = headerPolicy(html, builtScript(html));
  // The app's lookup: the path, with ".html", followed by "/index.html", at last "index.html".
  const find = (path: string): string | undefined => {
    const p = path.replace(/^\/+/, "");
    const dir = p === "" || p.endsWith("/") ? p : `${p}/`;
    for (const candidate of [p, `${p}.html`, `${dir}index.html`, "index.html"]) {
      const file = normalize(join(root, candidate));
      if (!file.startsWith(root + sep)) continue;
      if (statSync(file, { throwIfNoEntry: false })?.isFile()) return file;
    }
    return undefined;
  };
  const server = createServer((req, res) => {
    let path: string;
    try {
      path = decodeURIComponent(new URL(req.url ?? "/", "http://x").pathname);
    } catch {
      path = "/";
    }
    const file = find(path);
    if (!file) {
      res.writeHead(404, { "content-type": "text/plain", "cache-control": "no-cache" }).end("not found");
      return;
    }
    const mime = mimes[extname(file)] ?? "application/octet-stream";
    const headers: Record<string, string> = { "content-type": mime, "cache-control": "no-cache" };
    if (mime === "text/html") headers["content-security-policy"] = policy;
    res.writeHead(200, headers).end(readFileSync(file));
  });
  return new Promise((done, fail) => {
    server.once("error", fail);
    server.listen(0, "127.0.0.1", () => {
      const address = server.address();
      if (!address || typeof address === "string") return fail(new Error("no port"));
      done({ server, origin: `http://127.0.0.1:${address.port}`, policy });
    });
  });
}

// Runs in the page before its own code: the same object shape as the app's bridge, with the
// answers, the log and the test's controls on a second global.
function standIn(script: { answers: Answers }) {
  const answers: Record<string, unknown> = { ...script.answers };
  const taken: Record<string, number> = {};
  const held: Record<string, Array<(reply: unknown) => void>> = {};
  const log: Array<{ command: string; args?: unknown }> = [];
  const listeners = new Map<string, Set<(m: unknown) => void>>();
  const copy = (v: unknown) => (v === undefined ? undefined : JSON.parse(JSON.stringify(v)));
  const settle = (reply: any): Promise<unknown> => {
    if (reply && "error" in reply) return Promise.reject(copy(reply.error));
    return Promise.resolve(reply && "ok" in reply ? copy(reply.ok) : null);
  };
  const ipc = {
    invoke(command: string, args?: unknown) {
      log.push(args === undefined ? { command } : { command, args: copy(args) });
      let reply: any = answers[command];
      if (Array.isArray(reply)) {
        const n = taken[command] ?? 0;
        taken[command] = n + 1;
        reply = reply[Math.min(n, reply.length - 1)];
      }
      if (reply && reply.hold) {
        return new Promise((done) => { (held[command] ??= []).push(done); }).then(settle);
      }
      return settle(reply);
    },
    listen(event: string, callback: (m: unknown) => void) {
      log.push({ command: `listen:${event}` });
      if (!listeners.has(event)) listeners.set(event, new Set());
      const entry = (payload: unknown) => callback({ event, payload });
      listeners.get(event)!.add(entry);
      return Promise.resolve(() => { listeners.get(event)!.delete(entry); });
    },
    startDragging() { log.push({ command: "plugin:window|start_dragging" }); return Promise.resolve(null); },
    toggleMaximize() { log.push({ command: "plugin:window|internal_toggle_maximize" }); return Promise.resolve(null); },
    _emit(event: string, payload: unknown) {
      for (const entry of listeners.get(event) ?? []) entry(copy(payload));
    },
  };
  Object.defineProperty(window, "__TOVELO_IPC__", { value: Object.freeze(ipc) });
  Object.defineProperty(window, "__TOVELO_TEST__", {
    value: {
      log: () => copy(log),
      answer: (command: string, reply: unknown) => { answers[command] = reply; delete taken[command]; },
      release: (command: string, reply: unknown) => {
        const waiting = held[command]?.shift();
        if (!waiting) return false;
        waiting(reply);
        return true;
      },
      listening: (event: string) => listeners.get(event)?.size ?? 0,
    },
  });
}

export interface OpenOptions {
  answers?: Answers;
  /** Address below the origin, "/index.html" by default ("/index.html#quick" for the quick bar). */
  path?: string;
  /** Leave the stand-in bridge out: the page runs as in a plain browser. */
  noBridge?: boolean;
  viewport?: { width: number; height: number };
  colorScheme?: "light" | "dark";
  reducedMotion?: "reduce" | "no-preference";
  /**
   * The page's clock starts at this time (faked, still flowing); `app.pauseClock()` stops it, after
   * which only `app.page.clock.runFor` moves it.
   */
  clockAt?: number;
}

export class App {
  readonly errors: string[] = [];
  constructor(readonly page: Page, private readonly context: BrowserContext) {
    page.on("pageerror", (e) => this.errors.push(String(e)));
  }

  async calls(): Promise<Call[]> {
    return this.page.evaluate(() => (window as any).__TOVELO_TEST__.log());
  }
  async callsOf(command: string): Promise<Call[]> {
    return (await this.calls()).filter((c) => c.command === command);
  }
  /** Waits until the page has called `command` at least `times` times. */
  async waitForCall(command: string, times = 1, timeout = 15_000): Promise<Call[]> {
    const deadline = Date.now() + timeout;
    for (;;) {
      const found = await this.callsOf(command);
      if (found.length >= times) return found;
      if (Date.now() > deadline) throw new Error(`the page did not call ${command} ${times} time(s)`);
      await this.page.waitForTimeout(50);
    }
  }
  /** Sends an event to every listener of the page, as the host does. */
  async emit(event: string, payload?: unknown): Promise<void> {
    await this.page.evaluate(([e, p]) => (window as any).__TOVELO_IPC__._emit(e, p), [event, payload] as const);
  }
  async answer(command: string, reply: Reply | Reply[]): Promise<void> {
    await this.page.evaluate(([c, r]) => (window as any).__TOVELO_TEST__.answer(c, r), [command, reply] as const);
  }
  /** Answers the oldest held call of `command`; waits for one to be held. */
  async release(command: string, reply: Reply): Promise<void> {
    await this.page.waitForFunction(([c, r]) => (window as any).__TOVELO_TEST__.release(c, r), [command, reply] as const,
      { timeout: 15_000 });
  }
  async listening(event: string): Promise<number> {
    return this.page.evaluate((e) => (window as any).__TOVELO_TEST__.listening(e), event);
  }
  /** Stops the page's faked clock a moment ahead of its present (needs `clockAt`). */
  async pauseClock(): Promise<void> {
    const now = await this.page.evaluate(() => Date.now());
    await this.page.clock.pauseAt(now + 1000);
  }
  /** Keeps a picture of the page under build/web-artifacts for CI. */
  async screenshot(name: string): Promise<string> {
    mkdirSync(artifacts, { recursive: true });
    const path = join(artifacts, `${name}.png`);
    await this.page.screenshot({ path });
    return path;
  }
  async close(): Promise<void> {
    await this.context.close();
  }
}

export class Harness {
  private constructor(private readonly browser: Browser, private readonly server: Server,
    readonly origin: string, readonly policy: string) {}

  static async start(): Promise<Harness> {
    const { server, origin, policy } = await serve(webOut);
    try {
      const browser = await chromium.launch({
        executablePath: chromiumPath,
        headless: true,
        timeout: 60_000,
        args: ["--no-sandbox", "--disable-gpu", "--no-first-run"],
      });
      return new Harness(browser, server, origin, policy);
    } catch (e) {
      server.close();
      throw e;
    }
  }

  /** A fresh page in a context of its own, loaded and with its bridge in place. */
  async open(options: OpenOptions = {}): Promise<App> {
    const context = await this.browser.newContext({
      userAgent: macAgent,
      viewport: options.viewport ?? { width: 720, height: 560 },
      colorScheme: options.colorScheme ?? "light",
      reducedMotion: options.reducedMotion ?? "no-preference",
      locale: "en-US",
    });
    context.setDefaultTimeout(15_000);
    const page = await context.newPage();
    if (!options.noBridge) await page.addInitScript(standIn, { answers: options.answers ?? {} });
    if (options.clockAt !== undefined) await page.clock.install({ time: options.clockAt });
    const app = new App(page, context);
    await page.goto(this.origin + (options.path ?? "/index.html"), { waitUntil: "load" });
    return app;
  }

  async close(): Promise<void> {
    await this.browser.close().catch(() => {});
    await new Promise<void>((done) => this.server.close(() => done()));
  }
}

export const openHarness = () => Harness.start();
