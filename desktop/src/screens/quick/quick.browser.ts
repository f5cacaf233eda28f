// The quick bar's page in Chromium with the stand-in bridge: its keys, its fixed hint, and one
// quick_resize per change of its height.
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { type Answers, type App, type Harness, openHarness } from "../../../web-tests/harness";

const english = { ok: { choice: "auto", system: ["en-US"], language: "en" } };
const hint = "Enter opens Tovelo with your problem · Shift+Enter adds a line · Esc closes this bar";

let h: Harness;
beforeAll(async () => { h = await openHarness(); });
afterAll(async () => { await h?.close(); });

async function openQuick(answers: Answers = {}): Promise<App> {
  const app = await h.open({ path: "/index.html#quick", viewport: { width: 620, height: 320 },
    answers: { language_get: english, quick_resize: { ok: null }, ...answers } });
  await app.page.locator('[data-screen="quick"] textarea').waitFor();
  return app;
}
const box = (app: App) => app.page.getByRole("textbox", { name: "Describe a problem" });
const heights = async (app: App) => (await app.callsOf("quick_resize")).map((c) => (c.args as { height: number }).height);

describe("the quick bar", () => {
  it("has the focus, the placeholder and the fixed hint, and sends the trimmed text on Enter", async () => {
    const app = await openQuick();
    await expect(box(app).evaluate((el) => el === document.activeElement)).resolves.toBe(true);
    await expect(box(app).getAttribute("placeholder")).resolves.toBe("What's wrong with your Mac?");
    await expect(app.page.getByText(hint).isVisible()).resolves.toBe(true);
    await app.screenshot("quick-bar");
    await app.page.keyboard.type("  My Wi-Fi drops");
    await app.page.keyboard.press("Shift+Enter");
    await app.page.keyboard.type("every hour  ");
    await app.page.keyboard.press("Enter");
    await app.waitForCall("quick_submit");
    expect(await app.callsOf("quick_submit")).toEqual([{ command: "quick_submit", args: { text: "My Wi-Fi drops\nevery hour" } }]);
    await expect(box(app).inputValue()).resolves.toBe("");
    expect(app.errors).toEqual([]);
    await app.close();
  });

  it("sends nothing for an empty or blank box", async () => {
    const app = await openQuick();
    await app.page.keyboard.press("Enter");
    await app.page.keyboard.type("   ");
    await app.page.keyboard.press("Enter");
    await app.page.waitForTimeout(200);
    expect(await app.callsOf("quick_submit")).toEqual([]);
    await app.close();
  });

  it("Escape hides the bar, but not the Escape that ends an input method's composition", async () => {
    const app = await openQuick();
    await app.page.keyboard.type("こんにちは");
    for (const init of [{ isComposing: true }, { keyCode: 229 }]) {
      await app.page.evaluate((i) => {
        document.activeElement!.dispatchEvent(new KeyboardEvent("keydown", { key: "Escape", bubbles: true, ...i }));
      }, init);
    }
    await app.page.waitForTimeout(200);
    expect(await app.callsOf("quick_hide")).toEqual([]);
    await expect(box(app).inputValue()).resolves.toBe("こんにちは");
    await app.page.keyboard.press("Escape");
    await app.waitForCall("quick_hide");
    await app.close();
  });

  it("each showing starts with an empty, focused box", async () => {
    const app = await openQuick();
    await app.page.keyboard.type("half a thought");
    await app.page.keyboard.press("Escape");
    await app.page.locator("body").click({ position: { x: 600, y: 300 } });
    await app.emit("quick_shown", null);
    await expect(box(app).inputValue()).resolves.toBe("");
    await app.page.waitForFunction(() => document.activeElement?.tagName === "TEXTAREA");
    await app.close();
  });

  it("asks for a taller window once per change of its height, never twice for the same", async () => {
    const app = await openQuick();
    await app.waitForCall("quick_resize");
    const one = await heights(app);
    expect(one).toEqual([92]);  // one line fills the smallest window exactly
    for (let line = 2; line <= 3; line += 1) {
      await app.page.keyboard.type(`line ${line - 1}`);
      await app.page.keyboard.press("Shift+Enter");
      await app.waitForCall("quick_resize", line);
    }
    await app.page.waitForTimeout(300);
    const asked = await heights(app);
    expect(asked).toHaveLength(3);
    expect(asked.every((height, i) => Number.isInteger(height) && (i === 0 || height > asked[i - 1]))).toBe(true);
    await app.close();
  });

  it("a host without quick_resize keeps the box to one line that scrolls", async () => {
    const app = await openQuick({ quick_resize: { error: "Command quick_resize not found" } });
    await app.waitForCall("quick_resize");
    for (const line of ["one", "two", "three"]) {
      await app.page.keyboard.type(line);
      await app.page.keyboard.press("Shift+Enter");
    }
    await app.page.waitForTimeout(300);
    const [client, scroll] = await box(app).evaluate((el) => [el.clientHeight, el.scrollHeight]);
    expect(scroll).toBeGreaterThan(client);
    expect(client).toBeLessThan(50);
    expect(await heights(app)).toHaveLength(1);
    await app.close();
  });
});
