// Settings, the helper setup and account settings in Chromium with the stand-in bridge.
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { type App, type Answers, type Harness, openHarness } from "../../../web-tests/harness";

let h: Harness;
beforeAll(async () => { h = await openHarness(); });
afterAll(async () => { await h?.close(); });

const base: Answers = {
  language_get: { ok: { choice: "auto", system: ["en-US"], language: "en" } },
  auth_state: { ok: { state: "signed_in", email: "ada@example.com", device_id: "dev-1" } },
  snapshot: { ok: { connection: { state: "online" }, session: { email: "ada@example.com", server_version: "1" } } },
  scan_last: { ok: { at: Date.now() - 60_000, result: {} } },
};

const identities = (apple: boolean) => ({
  ok: {
    email: { address: "privaterelay@icloud.example", codes_reach: true, private_relay: true },
    identities: [
      ...(apple ? [{ id: "i-apple", provider: "apple", email: null, private_relay: false }] : []),
      { id: "i-google", provider: "google", email: null, private_relay: false },
    ],
  },
});

async function openSettings(extra: Answers, section?: string): Promise<App> {
  const app = await h.open({ answers: { ...base, ...extra } });
  await app.page.locator('[data-screen="home"]').waitFor();
  // Home asks for the helper's state once as it appears; Settings' own watch comes after that.
  await app.waitForCall("helper_status");
  await app.page.getByRole("button", { name: "Settings", exact: true }).click();
  await app.page.locator('[data-screen="settings"]').waitFor();
  if (section) await tab(app, section).click();
  return app;
}

const tab = (app: App, name: string) =>
  app.page.getByRole("navigation", { name: "Settings sections" }).getByRole("button", { name, exact: true });
const body = (app: App) => app.page.locator(".settings-body");

describe("the seven sections", () => {
  it("switch with the chips and each asks the host again", async () => {
    const app = await openSettings({
      permissions_get: { ok: [["apps", "ask"], ["printer", "auto"], ["toaster", "ask"], ["system", "never"], ["cleanup", "ask"], ["network", "ask"]] },
      identities_list: identities(false),
      activity_list: { ok: [] },
      watch_status: { error: "no watch here" },
      open_at_login_get: { ok: { on: true, available: true } },
      helper_status: { ok: { state: "not_registered", reachable: false } },
      ui_status: { ok: { active: "built-in", pending: null } },
      catalog_status: { error: "no catalog" },
      update_check: { ok: null },
    });
    const chips = app.page.getByRole("navigation", { name: "Settings sections" }).getByRole("button");
    expect(await chips.allTextContents()).toEqual(["Permissions", "Account", "Privacy", "History", "This Mac", "Helper", "Updates"]);
    await expect(app.page.locator(".settings-title").textContent()).resolves.toBe("Settings");

    // Permissions: five known groups answered, five rows in the fixed order.
    await app.page.locator(".perm-row").first().waitFor();
    expect(await app.page.locator(".perm-row .row-title").allTextContents())
      .toEqual(["Printer and scanner", "Wi-Fi and network", "Cleanup", "Apps and login items", "Disk repair"]);
    await app.screenshot("settings-permissions");

    await tab(app, "Account").click();
    await body(app).getByText("ada@example.com").waitFor();
    await app.screenshot("settings-account");

    await tab(app, "Privacy").click();
    await body(app).getByRole("heading", { name: "Privacy policy (version 2026-12-19)" }).waitFor();
    expect(await body(app).getByRole("heading", { level: 3 }).count()).toBe(7);
    await body(app).getByText("What leaves your Mac, and what never does.").waitFor();
    await app.screenshot("settings-privacy");

    await tab(app, "History").click();
    await expect(app.page.locator(".settings-title").textContent()).resolves.toBe("History");
    await body(app).getByText("Nothing yet. Checks and fixes show up here.").waitFor();
    expect(await body(app).getByText("Conversations").count()).toBe(0);

    await tab(app, "This Mac").click();
    await body(app).getByText("Open Tovelo when this Mac starts", { exact: true }).waitFor();
    await body(app).getByRole("combobox", { name: "Language" }).waitFor();
    expect(await body(app).getByText("Keep an eye on this Mac", { exact: true }).count()).toBe(0);  // no watch: no row, no error
    expect(await body(app).locator(".error-line").count()).toBe(0);
    await app.screenshot("settings-this-mac");

    await tab(app, "Helper").click();
    await body(app).getByText("Not installed. Asking and most checks work without it; fixes that need admin rights will ask for it.").waitFor();
    await app.screenshot("settings-helper");

    await tab(app, "Updates").click();
    await body(app).getByText("Details").click();
    await body(app).getByText("Screens: built into this version. New screens arrive on their own; the app checks a few times a day.").waitFor();
    expect(await body(app).getByText(/^Functions:/).count()).toBe(0);
    await body(app).getByRole("button", { name: "Check for updates" }).click();
    await body(app).getByText("This is the newest version.").waitFor();
    await app.screenshot("settings-updates");

    // Coming back to a section reads it again.
    await tab(app, "Permissions").click();
    await app.page.locator(".perm-row").first().waitFor();
    expect((await app.callsOf("permissions_get")).length).toBe(2);
    expect(app.errors).toEqual([]);
    await app.close();
  });

  it("a failed permission change keeps the chip selected and shows the host's text", async () => {
    const app = await openSettings({
      permissions_get: { ok: [["printer", "auto"], ["network", "ask"]] },
      permissions_set: { error: "The settings could not be saved." },
    });
    const printer = app.page.locator('.perm-row[data-group="printer"]');
    await printer.getByRole("button", { name: "Never" }).click();
    await body(app).getByText("The settings could not be saved.").waitFor();
    await expect(printer.getByRole("button", { name: "Never" }).getAttribute("aria-pressed")).resolves.toBe("true");
    expect(await app.callsOf("permissions_set")).toEqual([{ command: "permissions_set", args: { group: "printer", mode: "never" } }]);
    await app.close();
  });

  it("History: undo runs one at a time and says why it did not undo", async () => {
    const at = Date.now() - 5 * 60_000;
    const app = await openSettings({
      conversations_list: { ok: [{ id: "c1", title: null, started_at: at, updated_at: at, status: "fixed", problems: 1 }] },
      activity_list: { ok: [
        { id: 2, at, problem_id: null, kind: "action", function: null, title: "Renew the address", status: "ok", detail: "", undo_id: 7 },
        { id: 1, at, problem_id: null, kind: "action", function: null, title: "Flush DNS", status: "ok", detail: "", undo_id: 8 },
        { id: 0, at, problem_id: null, kind: "check", function: null, title: "Wi-Fi status", status: "undone", detail: "", undo_id: 9 },
      ] },
      undo_change: [{ hold: true }, { ok: { status: "error", code: "x", message: "The address is in use." } }],
    }, "History");
    await body(app).getByText("Conversations").waitFor();
    await body(app).getByRole("button", { name: /Conversation/ }).waitFor();
    const undo = body(app).getByRole("button", { name: "Undo" });
    await undo.first().waitFor();
    expect(await undo.count()).toBe(2);  // the undone entry has none
    await undo.first().click();
    await body(app).getByRole("button", { name: "Undoing…" }).waitFor();
    await expect(body(app).getByRole("button", { name: "Undoing…" }).isDisabled()).resolves.toBe(true);
    await expect(body(app).getByRole("button", { name: "Undo", exact: true }).isDisabled()).resolves.toBe(true);
    await app.release("undo_change", { ok: { status: "denied" } });
    await body(app).getByText("This change could not be undone.").waitFor();
    await body(app).getByRole("button", { name: "Undo" }).nth(1).click();
    await body(app).getByText("The address is in use.").waitFor();
    expect((await app.callsOf("undo_change")).map((c) => c.args)).toEqual([{ undoId: 7 }, { undoId: 8 }]);
    expect((await app.callsOf("activity_list")).length).toBe(3);
    await app.screenshot("settings-history");
    await app.close();
  });
});

describe("Updates", () => {
  it("a found update installs through the frame; one that returns did not install", async () => {
    const app = await openSettings({
      update_check: { ok: { version: "0.5.0", notes: "Faster scans.", date: null } },
      update_install: { hold: true },
      catalog_status: { ok: { version: "2026.12.19-1", functions: 17, signed_by: "dev", source: "downloaded", pending: null,
        last: { state: "refused", version: "2027.1.1-1", reason: "needs a newer app" } } },
    }, "Updates");
    await body(app).getByRole("button", { name: "Check for updates" }).click();
    await body(app).getByRole("heading", { name: "Version 0.5.0 is available" }).waitFor();
    await body(app).getByText("Faster scans.").waitFor();
    await body(app).getByText("Details").click();
    await body(app).getByText("Functions: catalog 2026.12.19-1 (17 functions, downloaded from the server) · catalog 2027.1.1-1 needs a newer app. New functions arrive on their own when the server has them.").waitFor();
    await body(app).getByRole("button", { name: "Install and restart" }).click();
    await body(app).getByText("Installing…").waitFor();
    await expect(body(app).getByRole("button", { name: "Check for updates" }).isDisabled()).resolves.toBe(true);
    // Leaving and coming back shows the frame's install still running.
    await tab(app, "Privacy").click();
    await tab(app, "Updates").click();
    await body(app).getByText("Installing…").waitFor();
    await app.release("update_install", { ok: null });
    await body(app).getByText("The update did not install. Try again later.").waitFor();
    expect((await app.callsOf("update_install")).length).toBe(1);
    await app.close();
  });
});

describe("This Mac's rows", () => {
  it("a switch changes only with the host's answer; a failure shows under its row", async () => {
    const app = await openSettings({
      watch_status: { ok: { on: true, busy: null, put_off: {} } },
      watch_set: { ok: { on: false, busy: null, put_off: {} } },
      open_at_login_get: { ok: { on: true, available: true } },
      open_at_login_set: { error: "Tovelo could not change its login item." },
      language_set: { ok: { choice: "fr", system: ["en-US"], language: "fr" } },
    }, "This Mac");
    const watch = body(app).locator('[data-row="keep-watch"]');
    await watch.getByRole("group", { name: "Keep an eye on this Mac: On or Off" }).waitFor();
    await watch.getByRole("button", { name: "Off" }).click();
    await expect.poll(() => watch.getByRole("button", { name: "Off" }).getAttribute("aria-pressed")).toBe("true");
    const login = body(app).locator('[data-row="open-at-login"]');
    await login.getByText("It waits in the menu bar at the top of the screen, ready when something goes wrong.").waitFor();
    await login.getByRole("button", { name: "Off" }).click();
    await login.getByText("Tovelo could not change its login item.").waitFor();
    await expect(login.getByRole("button", { name: "On" }).getAttribute("aria-pressed")).resolves.toBe("true");
    await body(app).getByRole("combobox", { name: "Language" }).selectOption("fr");
    await expect.poll(async () => (await app.callsOf("language_set")).map((c) => c.args)).toEqual([{ choice: "fr" }]);
    expect((await app.callsOf("watch_set")).map((c) => c.args)).toEqual([{ on: false }]);
    expect((await app.callsOf("open_at_login_set")).map((c) => c.args)).toEqual([{ on: false }]);
    await app.close();
  });
});

describe("the helper's status watch", () => {
  it("asks every 3 s while the section is shown, and stops when it goes", async () => {
    const app = await openSettings({
      helper_status: [
        { ok: { state: "enabled", reachable: true } },  // Home's one ask
        { ok: { state: "not_registered", reachable: false } },
        { ok: { state: "requires_approval", reachable: false } },
        { ok: { state: "enabled", reachable: false } },
        { ok: { state: "enabled", reachable: true } },
      ],
    });
    // Timers from here on are the test's: the watch starts with the section.
    const home = (await app.callsOf("helper_status")).length;
    await app.page.clock.install();
    await app.page.clock.pauseAt(Date.now() + 1000);
    await tab(app, "Helper").click();
    // The page's effects run on (fake) frames: a short step lets the watch start.
    await app.page.clock.runFor(200);
    const status = body(app).locator(".status-line");
    await status.filter({ hasText: "Not installed." }).waitFor();
    expect((await app.callsOf("helper_status")).length).toBe(home + 1);
    await app.page.clock.runFor(2500);
    expect((await app.callsOf("helper_status")).length).toBe(home + 1);
    await app.page.clock.runFor(1000);
    await status.filter({ hasText: "Almost there" }).waitFor();
    expect((await app.callsOf("helper_status")).length).toBe(home + 2);
    await body(app).getByRole("button", { name: "Open System Settings" }).waitFor();
    expect(await body(app).getByRole("button", { name: "Install helper" }).count()).toBe(0);
    await app.page.clock.runFor(3000);
    await status.filter({ hasText: "Installed, but not answering yet." }).waitFor();
    expect(await body(app).getByRole("button", { name: "Install helper" }).count()).toBe(1);
    expect(await body(app).getByRole("button", { name: "Remove helper" }).count()).toBe(1);
    await app.page.clock.runFor(3000);
    await status.filter({ hasText: "Installed and ready." }).waitFor();
    expect((await app.callsOf("helper_status")).length).toBe(home + 4);
    await app.screenshot("helper-ready");
    await tab(app, "Updates").click();
    await app.page.clock.runFor(200);
    await app.page.clock.runFor(9000);
    expect((await app.callsOf("helper_status")).length).toBe(home + 4);
    await app.close();
  });

  it("an action's answer replaces the status; a failure shows the host's text", async () => {
    const app = await openSettings({
      helper_status: { ok: { state: "not_registered", reachable: false } },
      helper_install: [{ error: "Could not register the helper." }, { ok: { state: "requires_approval", reachable: false } }],
    }, "Helper");
    await body(app).getByRole("button", { name: "Install helper" }).click();
    await body(app).getByText("Could not register the helper.").waitFor();
    await body(app).getByRole("button", { name: "Install helper" }).click();
    await body(app).locator(".status-line").filter({ hasText: "Almost there" }).waitFor();
    expect(await body(app).getByText("Could not register the helper.").count()).toBe(0);
    await app.close();
  });
});

describe("ways to sign in", () => {
  it("adds through the browser and follows the sign_in events", async () => {
    const app = await openSettings({
      identities_list: identities(false),
      auth_providers: { ok: ["google", "apple", "microsoft"] },
    }, "Account");
    const ways = body(app).locator(".ways");
    await ways.getByText("Hide My Email (Apple) · Codes go to this address.").waitFor();
    await ways.getByText("No email address").waitFor();
    const add = ways.getByRole("button", { name: /^Add / });
    expect(await add.allTextContents()).toEqual(["Add Google", "Add Apple", "Add Microsoft"]);

    // A failure while nothing is being added changes nothing.
    await app.emit("sign_in", { outcome: "failed", code: "network", message: "Offline" });
    await ways.getByRole("button", { name: "Add Google" }).click();
    await ways.getByText("We opened Google in your browser. Sign in there, then come back here.").waitFor();
    expect(await ways.getByText("Offline").count()).toBe(0);
    await expect(ways.getByRole("button", { name: "Remove" }).isDisabled()).resolves.toBe(true);
    await app.screenshot("ways-adding");
    await app.emit("sign_in", { outcome: "cancelled" });
    await ways.getByText("Sign-in was cancelled.").waitFor();

    await ways.getByRole("button", { name: "Add Apple" }).click();
    await app.emit("sign_in", { outcome: "failed", code: "denied", message: "" });
    await ways.getByText("Sign-in with Apple didn't work. Try again, or use your email.").waitFor();

    await ways.getByRole("button", { name: "Add Microsoft" }).click();
    await app.emit("sign_in", { outcome: "timed_out" });
    await ways.getByText("That took too long. Try again.").waitFor();

    // Linked reads the ways again, also when nothing is being added.
    const before = (await app.callsOf("identities_list")).length;
    await app.answer("identities_list", identities(true));
    await app.emit("sign_in", { outcome: "linked", identity: { id: "i-apple", provider: "apple", email: null, private_relay: false } });
    await ways.locator('[data-way="i-apple"]').waitFor();
    expect((await app.callsOf("identities_list")).length).toBe(before + 1);
    expect((await app.callsOf("identity_add")).map((c) => c.args))
      .toEqual([{ provider: "google" }, { provider: "apple" }, { provider: "microsoft" }]);
    await app.close();
  });

  it("removing asks first; the service's refusal shows; Cancel ends an add at once", async () => {
    const app = await openSettings({
      identities_list: identities(true),
      auth_providers: { ok: ["google"] },
      identity_remove: { error: "This is your last way to sign in." },
      identity_add: { hold: true },
    }, "Account");
    const ways = body(app).locator(".ways");
    await ways.locator('[data-way="i-apple"]').getByRole("button", { name: "Remove" }).click();
    await ways.getByText(/^Remove Apple\? This Apple account is taken off your ways to sign in\./).waitFor();
    await expect(ways.getByRole("button", { name: "Add Google" }).isDisabled()).resolves.toBe(true);
    await ways.getByRole("button", { name: "Keep it" }).click();
    await expect(ways.getByRole("button", { name: "Add Google" }).isDisabled()).resolves.toBe(false);
    await ways.locator('[data-way="i-apple"]').getByRole("button", { name: "Remove" }).click();
    await ways.locator(".confirm").getByRole("button", { name: "Remove" }).click();
    await ways.getByText("This is your last way to sign in.").waitFor();
    expect(await app.callsOf("identity_remove")).toEqual([{ command: "identity_remove", args: { id: "i-apple" } }]);
    await ways.getByRole("button", { name: "Keep it" }).click();

    await ways.getByRole("button", { name: "Add Google" }).click();
    await ways.getByRole("button", { name: "Cancel" }).click();
    await app.release("identity_add", { error: "cancelled by the user" });
    await ways.getByRole("button", { name: "Add Google" }).waitFor();
    expect(await ways.getByText("cancelled by the user").count()).toBe(0);
    expect((await app.callsOf("auth_oauth_cancel")).length).toBe(1);
    await app.close();
  });
});

describe("account actions", () => {
  it("sign out goes back to the sign-in page", async () => {
    const app = await openSettings({ identities_list: identities(false) }, "Account");
    await body(app).getByRole("button", { name: "Sign out" }).click();
    await app.page.locator('[data-screen="sign-in"]').waitFor();
    expect((await app.callsOf("auth_sign_out")).length).toBe(1);
    await app.screenshot("account-signed-out");
    await app.close();
  });

  it("deletion asks with the Apple warning, Keep ends it, Yes deletes; a failure stays", async () => {
    const app = await openSettings({
      identities_list: [{ hold: true }],
      auth_delete_account: [{ error: "The server could not delete the account." }, { ok: null }],
    }, "Account");
    const section = body(app);
    await section.getByRole("button", { name: "Delete my account…" }).click();
    // The ways are not read yet: the sentence for an unknown Apple link.
    await section.getByText(/If you signed in with Apple, it also ends Tovelo's connection/).waitFor();
    await app.release("identities_list", identities(true));
    await section.getByText(/on this Mac, and ends Tovelo's connection to your Apple Account\. It cannot be undone\.$/).waitFor();
    await app.screenshot("account-delete-confirm");
    await section.getByRole("button", { name: "Keep my account" }).click();
    expect(await section.getByRole("button", { name: "Yes, delete everything" }).count()).toBe(0);
    await section.getByRole("button", { name: "Delete my account…" }).click();
    await section.getByRole("button", { name: "Yes, delete everything" }).click();
    await section.getByText("The server could not delete the account.").waitFor();
    await section.getByRole("button", { name: "Yes, delete everything" }).click();
    await app.page.locator('[data-screen="sign-in"]').waitFor();
    expect((await app.callsOf("auth_delete_account")).length).toBe(2);
    await app.close();
  });
});

describe("the sign-in page's language button", () => {
  it("shows nothing until the host answered, then changes the language", async () => {
    const app = await h.open({ answers: {
      language_get: [{ ok: { choice: "auto", system: ["en-US"], language: "en" } }, { hold: true }],
      auth_state: { ok: { state: "signed_out" } },
      language_set: { ok: { choice: "de", system: ["en-US"], language: "de" } },
    } });
    await app.page.getByRole("heading", { name: "Welcome to Tovelo" }).waitFor();
    const corner = app.page.locator('[data-part="language-button"]');
    expect(await corner.locator("select").count()).toBe(0);
    await app.release("language_get", { ok: { choice: "auto", system: ["en-US"], language: "en" } });
    const menu = corner.getByRole("combobox", { name: "Language" });
    await menu.waitFor();
    expect(await menu.locator("option").allTextContents())
      .toEqual(["Automatic (English)", "English", "Deutsch", "Français", "Español", "Italiano", "Português (Brasil)"]);
    await menu.selectOption("de");
    expect((await app.callsOf("language_set")).map((c) => c.args)).toEqual([{ choice: "de" }]);
    await app.emit("language", { choice: "de", system: ["en-US"], language: "de" });
    await app.page.getByRole("heading", { name: "Willkommen bei Tovelo" }).waitFor();
    await corner.locator("span[lang]").filter({ hasText: "Deutsch" }).waitFor();
    await app.screenshot("sign-in-language");
    await app.close();
  });
});
