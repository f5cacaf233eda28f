// Browser scenarios of the main window's screens against the stand-in bridge (see
// web-tests/harness.ts); pictures land in build/web-artifacts.
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { type Answers, type App, type Harness, openHarness } from "../../web-tests/harness";

const english = { ok: { choice: "auto", system: ["en-US"], language: "en" } };
const signedIn = { ok: { state: "signed_in", email: "ada@example.com", device_id: "dev-1" } };
const session = { email: "ada@example.com", server_version: "1.0", can_stop: true };
const onlineSnapshot = { ok: { connection: { state: "online" }, session } };
const healthyScan = () => ({ at: Date.now() - 60_000, result: { score: 90, scanned_at: "", attention: [], network: { online: true, connection: "wifi", wifi_signal_dbm: -50 } } });

let h: Harness;
beforeAll(async () => { h = await openHarness(); });
afterAll(async () => { await h?.close(); });

async function home(extra: Answers = {}): Promise<App> {
  const scan = healthyScan();
  const app = await h.open({
    answers: {
      language_get: english, auth_state: signedIn, snapshot: onlineSnapshot, scan_last: { ok: scan }, scan_run: { ok: scan },
      watch_status: { ok: { on: true, busy: null, put_off: {} } }, ...extra,
    },
  });
  await app.page.locator('[data-screen="home"]').waitFor();
  return app;
}

/** Home, then a problem opened from its first choice, with the host's problem and user entry. */
async function conversation(extra: Answers = {}): Promise<App> {
  const app = await home(extra);
  await app.page.getByRole("button", { name: "My Wi-Fi keeps cutting out" }).click();
  await app.waitForCall("start_problem");
  await app.emit("core", { kind: "problem", problem: { problem_id: "p1", status: "diagnosing", ended: false } });
  await app.emit("core", { kind: "entry", problem_id: "p1", entry: { kind: "user", id: "u_1", text: "My Wi-Fi keeps cutting out" } });
  await app.page.locator('[data-screen="conversation"]').waitFor();
  return app;
}

const argsOf = async (app: App, command: string) => (await app.callsOf(command)).map((c) => c.args);

describe("sign-in", () => {
  it("signs in with an e-mail code", async () => {
    const app = await h.open({
      answers: {
        language_get: english, auth_state: { ok: { state: "signed_out" } }, auth_providers: { ok: ["google", "yahoo", "apple", "google"] },
        auth_verify_code: { ok: { ok: true, email: "ada@example.com", device_id: "dev-1" } }, snapshot: onlineSnapshot,
      },
    });
    const page = app.page;
    await page.getByRole("heading", { name: "Sign in to Tovelo" }).waitFor();
    const providers = await page.locator(".provider").allTextContents();
    expect(providers).toEqual(["Sign in with Google", "Sign in with Apple"]);
    await app.screenshot("sign-in-start");

    const email = page.getByRole("textbox", { name: "Email address" });
    await email.fill("ada.example.com");
    await page.getByRole("button", { name: "Send code" }).click();
    await page.getByText("Please enter your email address.").waitFor();
    expect(await app.callsOf("auth_request_code")).toEqual([]);

    await email.fill("  ada@example.com ");
    await page.getByRole("button", { name: "Send code" }).click();
    await page.getByRole("heading", { name: "Enter the code" }).waitFor();
    expect(await argsOf(app, "auth_request_code")).toEqual([{ email: "ada@example.com" }]);
    await expect(page.locator("strong").textContent()).resolves.toBe("ada@example.com");

    const code = page.getByRole("textbox", { name: "6-digit code" });
    await code.fill("123 45");
    await page.getByRole("button", { name: "Sign in", exact: true }).click();
    await page.getByText("The code has 6 digits.").waitFor();
    await code.fill("123 45-6");
    await app.screenshot("sign-in-code");
    await page.getByRole("button", { name: "Sign in", exact: true }).click();
    await page.locator('[data-screen="home"]').waitFor();
    expect(await argsOf(app, "auth_verify_code")).toEqual([{ email: "ada@example.com", code: "123456" }]);
    await app.close();
  });

  it("a provider without a trusted address leads into the e-mail and code steps", async () => {
    const app = await h.open({
      answers: {
        language_get: english, auth_state: { ok: { state: "signed_out" } }, auth_providers: { ok: ["google"] },
        auth_oauth_continue: { ok: { outcome: "signed_in", email: "ada@example.com", device_id: "dev-2" } }, snapshot: onlineSnapshot,
      },
    });
    const page = app.page;
    await page.getByRole("button", { name: "Sign in with Google" }).click();
    await page.getByRole("heading", { name: "Finish in your browser" }).waitFor();
    expect(await argsOf(app, "auth_oauth_start")).toEqual([{ provider: "google" }]);
    // An outcome for another step is stale once the user moved on; this one is for the browser step.
    await app.emit("sign_in", { outcome: "email_needed", provider: "google", email: null });
    await page.getByRole("heading", { name: "One more step" }).waitFor();
    const email = page.getByRole("textbox", { name: "Email address" });
    await expect(email.inputValue()).resolves.toBe("");
    await email.fill("ada@example.com");
    await app.screenshot("sign-in-more");
    await page.getByRole("button", { name: "Send code" }).click();
    await page.getByRole("heading", { name: "Enter the code" }).waitFor();
    // A cancelled report while the code step shows changes nothing.
    await app.emit("sign_in", { outcome: "cancelled" });
    await page.getByRole("textbox", { name: "6-digit code" }).fill("654321");
    await page.getByRole("button", { name: "Sign in", exact: true }).click();
    await page.locator('[data-screen="home"]').waitFor();
    expect(await argsOf(app, "auth_oauth_continue")).toEqual([{ email: "ada@example.com", emailCode: "654321" }]);
    expect(await app.callsOf("auth_verify_code")).toEqual([]);
    await app.close();
  });
});

describe("Home", () => {
  it("shows one card at a time, by priority", async () => {
    const failing = { at: Date.now() - 60_000, result: { score: 40, scanned_at: "", attention: [], disk: { free_gb: 3, health: "fail" } } };
    const app = await home({
      snapshot: { ok: { connection: { state: "offline", trouble: { kind: "refused", reason: "refused", attempts: 2 } } } },
      scan_last: { ok: failing }, scan_run: { ok: failing },
      watch_status: { ok: { on: true, busy: { app_id: "com.example.call", name: "CallApp", minutes: 31 }, put_off: {} } },
      watch_put_off: { error: "watch is away" },
    });
    const page = app.page;
    const slot = page.locator(".home-slot");
    await page.getByRole("heading", { name: "Can't connect to Tovelo right now" }).waitFor();
    await expect(slot.getAttribute("data-card")).resolves.toBe("connection");
    await app.screenshot("home-card-connection");

    await app.emit("core", { kind: "connection", connection: { state: "online" } });
    await page.getByRole("heading", { name: "Your Mac's disk is reporting a problem" }).waitFor();
    await app.screenshot("home-card-disk-failing");
    await slot.getByRole("button", { name: "Not now" }).click();
    await page.getByRole("heading", { name: "Your Mac is almost out of space" }).waitFor();
    await slot.getByRole("button", { name: "Not now" }).click();
    // The put-off holds in this page even though the watch did not answer.
    await page.getByRole("heading", { name: "CallApp has been busy for half an hour" }).waitFor();
    expect(await argsOf(app, "watch_put_off")).toEqual([{ card: "disk_failing" }, { card: "disk_full" }]);
    await slot.getByRole("button", { name: "Tell me more" }).click();
    await app.waitForCall("start_problem");
    expect(await argsOf(app, "start_problem")).toEqual([
      { text: "CallApp has kept my Mac busy for half an hour", source: "chip", attachments: [] },
    ]);
    await app.close();
  });

  it("the offline screen starts the network rescue", async () => {
    const offline = { at: Date.now() - 60_000, result: { score: 50, scanned_at: "", attention: [], network: { online: false, connection: "wifi" } } };
    const app = await home({
      snapshot: { ok: { connection: { state: "offline", trouble: { kind: "unreachable", reason: "x", attempts: 3 } } } },
      scan_last: { ok: offline }, scan_run: { ok: offline },
    });
    const page = app.page;
    await page.getByRole("heading", { name: "Your Mac isn't connected to the internet" }).waitFor();
    expect(await page.getByRole("textbox").count()).toBe(0);
    await app.screenshot("home-offline");
    await page.getByRole("button", { name: "Fix my internet connection" }).click();
    await app.waitForCall("start_rescue");
    expect(await app.callsOf("start_problem")).toEqual([]);
    await app.close();
  });

  it("pastes and drops attachments", async () => {
    const app = await home();
    const page = app.page;
    const box = page.getByRole("textbox", { name: "Describe a problem" });
    await box.focus();
    const log = Array.from({ length: 7 }, (_, i) => `error line ${i + 1}`).join("\n");
    await page.evaluate((text) => {
      const data = new DataTransfer();
      data.setData("text/plain", text);
      document.activeElement!.dispatchEvent(new ClipboardEvent("paste", { clipboardData: data, bubbles: true, cancelable: true }));
    }, log);
    await page.getByText("Text you added (7 lines)").waitFor();
    await expect(box.inputValue()).resolves.toBe("");

    // Five pictures: the first four are taken, each sent as a JPEG of at most 1600 px.
    await page.getByRole("button", { name: "Remove Text you added (7 lines)" }).click();
    await page.evaluate(async () => {
      const picture = async (w: number, h: number) => {
        const canvas = document.createElement("canvas");
        canvas.width = w; canvas.height = h;
        canvas.getContext("2d")!.fillRect(0, 0, w, h);
        const blob = await new Promise<Blob>((done) => canvas.toBlob((b) => done(b!), "image/png"));
        return new File([blob], `p${w}.png`, { type: "image/png" });
      };
      const data = new DataTransfer();
      for (const [w, h] of [[4000, 1000], [300, 200], [301, 200], [302, 200], [303, 200]]) data.items.add(await picture(w, h));
      document.querySelector('[data-screen="home"]')!.dispatchEvent(new DragEvent("drop", { dataTransfer: data, bubbles: true, cancelable: true }));
    });
    await expect.poll(() => page.locator(".strip-item").count()).toBe(4);
    await page.getByText("They go with your message. Check that the pictures show nothing private.").waitFor();
    await app.screenshot("home-four-pictures");
    await box.fill("My screen looks wrong");
    await box.press("Enter");
    const [start] = await app.waitForCall("start_problem");
    const sent = (start.args as { attachments: { kind: string; mime: string; data_base64: string }[] }).attachments;
    expect(sent.map((a) => `${a.kind}:${a.mime}`)).toEqual(Array(4).fill("screenshot:image/jpeg"));
    const size = await page.evaluate(async (data) => {
      const img = new Image();
      img.src = `data:image/jpeg;base64,${data}`;
      await img.decode();
      return [img.naturalWidth, img.naturalHeight];
    }, sent[0].data_base64);
    expect(size).toEqual([1600, 400]);
    await app.close();
  });

  it("a PDF alone is refused, with words to help", async () => {
    const app = await home();
    const page = app.page;
    await page.evaluate(() => {
      const data = new DataTransfer();
      data.items.add(new File(["%PDF-1.4"], "doc.pdf", { type: "application/pdf" }));
      document.querySelector('[data-screen="home"]')!.dispatchEvent(new DragEvent("drop", { dataTransfer: data, bubbles: true, cancelable: true }));
    });
    await page.getByText("Only pictures can be added. To add text, copy it and paste it here.").waitFor();
    expect(await page.locator(".strip-item").count()).toBe(0);
    await app.screenshot("home-pdf-refused");
    await app.close();
  });

  it("a language switch redraws Home in German", async () => {
    const app = await home();
    await app.screenshot("home-en");
    await app.emit("language", { choice: "de", system: ["en-US"], language: "de" });
    await app.page.getByRole("heading", { name: "Was ist mit deinem Mac los?" }).waitFor();
    await app.page.getByRole("button", { name: "Prüfe meinen ganzen Mac" }).waitFor();
    await app.screenshot("home-de");
    await app.close();
  });
});

describe("conversation", () => {
  it("an approval sends the decision, then the result card offers Undo", async () => {
    const app = await conversation({ undo_change: { ok: { status: "ok", result: {}, duration_ms: 5 } } });
    const page = app.page;
    const call = {
      kind: "call", id: "c1", function: "network.flush_dns", title: "Flush the DNS cache", summary: "Clears remembered names.",
      function_kind: "action", risk: "medium", needs_admin: true, params: {}, why: "Names answer slowly.",
      undo: { strategy: "snapshot", note: "" }, phase: "awaiting_approval",
    };
    await app.emit("core", { kind: "entry", problem_id: "p1", entry: call });
    const card = page.locator(".approval");
    await card.getByText("Names answer slowly.").waitFor();
    expect(await card.locator(".pill").allTextContents()).toEqual(["Medium risk", "Can be undone", "Needs your Mac password"]);
    // No Stop while a card waits.
    expect(await page.getByRole("button", { name: "Stop" }).count()).toBe(0);
    await app.screenshot("conversation-approval");
    await card.getByRole("button", { name: "Fix it" }).click();
    await app.waitForCall("decide_call");
    expect(await argsOf(app, "decide_call")).toEqual([{ callId: "c1", approved: true, alwaysAllow: false }]);

    await app.emit("core", { kind: "entry", problem_id: "p1", entry: { ...call, phase: "ok", result: {}, undo_id: 7 } });
    await app.emit("core", { kind: "entry", problem_id: "p1", entry: { kind: "assistant", id: "a_1", text: "The DNS cache is clear now.", done: true } });
    await app.emit("core", { kind: "problem", problem: { problem_id: "p1", status: "fixed", ended: true, summary: "The DNS cache is clear now." } });
    const result = page.locator(".result");
    await result.getByText("The DNS cache is clear now.").waitFor();
    // The ending is told once, in the card.
    expect(await page.getByText("The DNS cache is clear now.").count()).toBe(1);
    await expect(card.locator(".ccard-note").textContent()).resolves.toBe("Approved");
    await app.screenshot("conversation-result");
    await result.getByRole("button", { name: "Undo" }).click();
    await result.getByRole("button", { name: "Undone" }).waitFor();
    expect(await result.getByRole("button", { name: "Undone" }).isDisabled()).toBe(true);
    expect(await argsOf(app, "undo_change")).toEqual([{ undoId: 7 }]);
    expect(await argsOf(app, "user_event")).toEqual([{ event: "undo", callId: "c1" }]);
    await app.close();
  });

  it("Escape stops the turn, but not while an input method composes", async () => {
    const app = await conversation();
    const page = app.page;
    const stop = page.getByRole("button", { name: "Stop" });
    await stop.waitFor();
    await page.getByText("Thinking…").waitFor();
    await app.screenshot("conversation-stop");
    await page.evaluate(() => {
      window.dispatchEvent(new KeyboardEvent("keydown", { key: "Escape", keyCode: 229, bubbles: true, cancelable: true }));
      window.dispatchEvent(new KeyboardEvent("keydown", { key: "Escape", isComposing: true, bubbles: true, cancelable: true }));
      window.dispatchEvent(new KeyboardEvent("keydown", { key: "Escape", repeat: true, bubbles: true, cancelable: true }));
    });
    await page.waitForTimeout(200);
    expect(await app.callsOf("stop_turn")).toEqual([]);
    await page.keyboard.press("Escape");
    await app.waitForCall("stop_turn");
    await expect(page.evaluate(() => document.activeElement?.getAttribute("aria-label"))).resolves.toBe("Reply");
    await app.close();
  });
});
