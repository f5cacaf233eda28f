import { readdirSync, readFileSync } from "node:fs";
import { join } from "node:path";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { type Answers, type Harness, openHarness, pagePolicy, webOut } from "./harness";

const english = { ok: { choice: "auto", system: ["en-US"], language: "en" } };
const signedIn = { ok: { state: "signed_in", email: "ada@example.com", device_id: "dev-1" } };
const online = { ok: { connection: { state: "online" } } };

let h: Harness;
beforeAll(async () => { h = await openHarness(); });
afterAll(async () => { await h?.close(); });

const screen = (name: string) => `[data-screen="${name}"]`;

describe("start of the main window", () => {
  it("asks the app in the frame's order", async () => {
    const answers: Answers = {
      language_get: english, auth_state: signedIn, snapshot: online,
      scan_last: { ok: { at: Date.now() - 60_000, result: {} } },
    };
    const app = await h.open({ answers });
    await app.page.locator(screen("home")).waitFor();
    await app.waitForCall("ui_ready");
    // The frame's own start ends with ui_ready; the screens' own calls (Home's helper watch, the
    // language button) may follow it.
    const all = (await app.calls()).map((c) => c.command);
    const order = all.slice(0, all.indexOf("ui_ready") + 1);
    expect(order).toEqual([
      "language_get", "listen:language",
      "listen:core", "snapshot",
      "scan_last", "listen:scan",
      "watch_status", "listen:watch",
      "auth_state",
      "settings_app_name", "macos_major",
      "listen:quick_problem",
      "ui_ready",
    ]);
    expect(app.errors).toEqual([]);
    await app.close();
  });

  it("a missing scan adds scan_run, and the update check follows once 15 s later", async () => {
    const start = Date.UTC(2026, 11, 1, 9);
    const app = await h.open({
      clockAt: start,
      answers: { language_get: english, auth_state: signedIn, snapshot: online, scan_last: { ok: null } },
    });
    await app.waitForCall("scan_run");
    await app.waitForCall("ui_ready");
    await app.pauseClock();
    // The pause jumps a second ahead; the check is due 15 s after the start, whatever ran before.
    await app.page.clock.runFor(11_000);
    expect(await app.callsOf("update_check")).toEqual([]);
    await app.page.clock.runFor(4_000);
    await app.waitForCall("update_check");
    await app.page.clock.runFor(60_000);
    expect(await app.callsOf("update_check")).toHaveLength(1);
    expect(await app.callsOf("scan_run")).toHaveLength(1);
    await app.close();
  });

  it("a failed language start draws English and does not listen for changes", async () => {
    const app = await h.open({ answers: { language_get: { error: "no language" }, auth_state: { ok: { state: "signed_out" } } } });
    await app.page.getByRole("heading", { name: "Welcome to Tovelo" }).waitFor();
    expect(await app.listening("language")).toBe(0);
    await app.close();
  });
});

describe("routing", () => {
  it("goes from the empty page to sign-in to Home as the answers and events change", async () => {
    const app = await h.open({
      answers: { language_get: english, auth_state: { hold: true }, snapshot: { ok: { connection: { state: "signed_out" } } } },
    });
    await app.page.locator(screen("empty")).waitFor();
    await app.screenshot("frame-empty");
    await app.release("auth_state", signedIn);
    // Signed in as far as the account goes, but the host says the session is signed out.
    await app.page.locator(screen("sign-in")).waitFor();
    await expect(app.page.getByRole("heading", { level: 1 }).textContent()).resolves.toBe("Welcome to Tovelo");
    await app.screenshot("frame-sign-in");
    await app.emit("core", { kind: "connection", connection: { state: "connecting" } });
    await app.page.locator(screen("home")).waitFor();
    await app.screenshot("frame-home");
    await app.emit("core", { kind: "connection", connection: { state: "signed_out" } });
    await app.page.locator(screen("sign-in")).waitFor();
    await app.close();
  });

  it.each<[string, Answers]>([
    ["signed out", { auth_state: { ok: { state: "signed_out" } } }],
    ["a failed auth_state", { auth_state: { error: "keychain locked" } }],
  ])("%s shows the sign-in page", async (_name, answers) => {
    const app = await h.open({ answers: { language_get: english, snapshot: online, ...answers } });
    await app.page.locator(screen("sign-in")).waitFor();
    await app.close();
  });

  it("the quick window's address shows the quick bar", async () => {
    for (const path of ["/index.html#quick", "/index.html?quick"]) {
      const app = await h.open({ path, answers: { language_get: english } });
      await app.page.locator(screen("quick")).waitFor({ state: "attached" });
      expect(await app.callsOf("snapshot")).toEqual([]);
      await app.close();
    }
  });
});

describe("the frame's handlers", () => {
  const problem = { kind: "problem", problem: { problem_id: "p1", status: "diagnosing", ended: false } };
  const fresh = () => ({ ok: { at: Date.now() - 60_000, result: {} } });

  it("the quick bar's hand-over closes Settings and opens the conversation; Back ends it and rescans", async () => {
    const app = await h.open({ answers: { language_get: english, auth_state: signedIn, snapshot: online, scan_last: fresh() } });
    await app.page.locator(screen("home")).waitFor();
    await app.page.getByRole("button", { name: "Settings" }).click();
    await app.page.locator(screen("settings")).waitFor();
    await app.emit("core", problem);
    await app.emit("quick_problem", "The printer says offline");
    await app.page.locator(screen("conversation")).waitFor();
    expect(await app.page.locator(screen("settings")).count()).toBe(0);
    expect(await app.callsOf("start_problem")).toEqual([
      { command: "start_problem", args: { text: "The printer says offline", source: "quick_bar", attachments: [] } },
    ]);
    expect(await app.callsOf("scan_run")).toEqual([]);
    await app.page.getByRole("button", { name: "Back" }).click();
    await app.page.locator(screen("home")).waitFor();
    expect(await app.callsOf("end_problem")).toEqual([{ command: "end_problem", args: { reason: "user_closed" } }]);
    await app.waitForCall("scan_run");
    // Online: nothing to reconnect.
    expect(await app.callsOf("connect")).toEqual([]);
    await app.close();
  });

  it("after a problem while connecting, the frame connects at once", async () => {
    const app = await h.open({
      answers: { language_get: english, auth_state: signedIn, snapshot: { ok: { connection: { state: "connecting" } } }, scan_last: fresh() },
    });
    await app.page.locator(screen("home")).waitFor();
    await app.emit("core", problem);
    await app.emit("quick_problem", "No internet");
    await app.page.locator(screen("conversation")).waitFor();
    await app.page.getByRole("button", { name: "Back" }).click();
    await app.waitForCall("connect");
    await app.waitForCall("scan_run");
    await app.close();
  });

  it("a start that fails returns to Home and shows the host's text for 2.8 s", async () => {
    const app = await h.open({
      clockAt: Date.UTC(2026, 11, 1, 9),
      answers: {
        language_get: english, auth_state: signedIn, snapshot: online, scan_last: fresh(),
        start_problem: { error: "The service did not answer." },
      },
    });
    await app.page.locator(screen("home")).waitFor();
    await app.emit("core", problem);
    await app.pauseClock();
    await app.emit("quick_problem", "Slow Mac");
    const toast = app.page.getByRole("status").filter({ hasText: "The service did not answer." });
    await toast.waitFor();
    expect(await app.page.locator(screen("home")).count()).toBe(1);
    await app.screenshot("frame-start-failed");
    await app.page.clock.runFor(2_700);
    expect(await toast.count()).toBe(1);
    await app.page.clock.runFor(200);
    await toast.waitFor({ state: "detached" });
    await app.close();
  });

  it("drops stay in the app: files are refused everywhere, text goes into a field", async () => {
    const app = await h.open({ path: "/index.html?gallery", answers: { language_get: english } });
    await app.page.locator(screen("gallery")).waitFor();
    const refused = await app.page.evaluate(() => {
      const drop = (target: Element, kind: string, type: string) => {
        const data = new DataTransfer();
        if (type === "Files") data.items.add(new File(["x"], "x.txt", { type: "text/plain" }));
        else data.setData(type, "some words");
        const e = new DragEvent(kind, { bubbles: true, cancelable: true, dataTransfer: data });
        target.dispatchEvent(e);
        return e.defaultPrevented;
      };
      const box = document.querySelector('[data-part="box"]')!;
      return {
        fileOnPage: drop(document.body, "drop", "Files"),
        fileOverPage: drop(document.body, "dragover", "Files"),
        textOnPage: drop(document.body, "drop", "text/plain"),
        fileOnBox: drop(box, "drop", "Files"),
        textOnBox: drop(box, "drop", "text/plain"),
        textOverBox: drop(box, "dragover", "text/plain"),
      };
    });
    expect(refused).toEqual({ fileOnPage: true, fileOverPage: true, textOnPage: true, fileOnBox: true, textOnBox: false, textOverBox: false });
    await app.close();
  });
});

describe("outside the app's windows", () => {
  it("a plain browser shows Home in the address's language without errors", async () => {
    const app = await h.open({ noBridge: true, path: "/index.html?lang=fr" });
    await app.page.locator(screen("home")).waitFor();
    expect(await app.page.evaluate(() => document.documentElement.lang)).toBe("fr-FR");
    await app.page.getByRole("button", { name: "Réglages" }).waitFor();
    expect(app.errors).toEqual([]);
    await app.close();
  });

  it("an unknown address gets the page, as the app's resolver answers", async () => {
    const response = await fetch(`${h.origin}/settings/section`);
    expect(response.status).toBe(200);
    expect(response.headers.get("content-security-policy")).toBe(h.policy);
    expect(await response.text()).toContain('<div id="root"></div>');
  });
});

describe("language", () => {
  it("a language event redraws in the new language without a reload", async () => {
    const app = await h.open({ answers: { language_get: english, auth_state: { ok: { state: "signed_out" } } } });
    const heading = app.page.getByRole("heading", { level: 1 });
    await expect(heading.textContent()).resolves.toBe("Welcome to Tovelo");
    await app.page.evaluate(() => { (window as any).__sameDocument = true; });
    await app.emit("language", { choice: "de", system: ["en-US"], language: "de-DE" });
    await app.page.getByRole("heading", { name: "Willkommen bei Tovelo" }).waitFor();
    expect(await app.page.evaluate(() => document.documentElement.lang)).toBe("de-DE");
    expect(await app.page.evaluate(() => (window as any).__sameDocument)).toBe(true);
    await app.screenshot("frame-sign-in-de");
    await app.close();
  });
});

describe("content security policy", () => {
  it("the built page carries the policy and no inline script", () => {
    const html = readFileSync(join(webOut, "index.html"), "utf8");
    expect(pagePolicy(html)).toBe(
      "default-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' data: blob:; connect-src 'self' ipc: http://ipc.localhost");
    expect(html).not.toMatch(/<script(?![^>]*\ssrc=)[^>]*>/);
    expect(html).not.toMatch(/<style/);
    const tags = [...html.matchAll(/<(!doctype|[a-z]+)\b[^>]*>/gi)].map((m) => m[0].replace(/"[^"]*"/g, '""'));
    expect(tags).toEqual([
      "<!doctype html>", '<html lang="">', "<head>", '<meta charset="" />', '<meta name="" content="" />',
      '<meta http-equiv="" content="" />', "<title>", '<script type="" crossorigin src="">',
      '<link rel="" crossorigin href="">', "<body>", '<div id="">',
    ]);
    expect(html).toMatch(/<html lang="en">/);
    expect(html).toMatch(/<div id="root"><\/div>/);
  });

  it("the build is the page, one script with its source map and one style sheet", () => {
    const html = readFileSync(join(webOut, "index.html"), "utf8");
    const script = /src="\/(assets\/index-[^"]+\.js)"/.exec(html)?.[1];
    const style = /href="\/(assets\/index-[^"]+\.css)"/.exec(html)?.[1];
    expect(script && style).toBeTruthy();
    expect(readdirSync(join(webOut, "assets")).sort()).toEqual(
      [script!, `${script!}.map`, style!].map((p) => p.slice("assets/".length)).sort());
    const code = readFileSync(join(webOut, script!), "utf8");
    expect(code.trimEnd().endsWith(`//# sourceMappingURL=${script!.slice("assets/".length)}.map`)).toBe(true);
  });

  it("blocks an inline script and a remote fetch, and shows a data: image", async () => {
    const app = await h.open({ answers: { language_get: english, auth_state: { ok: { state: "signed_out" } } } });
    await app.page.locator(screen("sign-in")).waitFor();
    const outcome = await app.page.evaluate(async () => {
      const violations: string[] = [];
      document.addEventListener("securitypolicyviolation", (e) => violations.push(e.effectiveDirective));
      const script = document.createElement("script");
      script.textContent = "window.__inlineRan = true";
      document.body.append(script);
      let fetched: string;
      try {
        await fetch("https://api.tovelo.example/v1/problems");
        fetched = "fetched";
      } catch {
        fetched = "blocked";
      }
      const image = new Image();
      const shown = await new Promise<boolean>((done) => {
        image.onload = () => done(true);
        image.onerror = () => done(false);
        image.src = "data:image/gif;base64,R0lGODlhAQABAIAAAAAAAP///ywAAAAAAQABAAACAUwAOw==";
      });
      await new Promise((done) => setTimeout(done, 100));
      return { inlineRan: (window as any).__inlineRan === true, fetched, shown, violations };
    });
    expect(outcome.inlineRan).toBe(false);
    expect(outcome.fetched).toBe("blocked");
    expect(outcome.shown).toBe(true);
    expect(outcome.violations).toEqual(expect.arrayContaining(["script-src-elem", "connect-src"]));
    await app.close();
  });

  it("the page's answer carries the policy with the module script's hash", async () => {
    const app = await h.open({ answers: { language_get: english, auth_state: { ok: { state: "signed_out" } } } });
    const response = await app.page.request.get(`${h.origin}/index.html`);
    expect(response.headers()["content-security-policy"]).toBe(h.policy);
    expect(h.policy).toMatch(/; script-src 'self' 'sha256-[A-Za-z0-9+/]{43}='$/);
    await app.close();
  });
});
