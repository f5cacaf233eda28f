import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { type Harness, openHarness, type OpenOptions } from "./harness";

// The shared components, driven through the development gallery.
let h: Harness;
beforeAll(async () => { h = await openHarness(); });
afterAll(async () => { await h?.close(); });

const gallery = async (options: OpenOptions = {}) => {
  const app = await h.open({ path: "/index.html?gallery", answers: { language_get: { ok: { choice: "en", system: [], language: "en" } } }, ...options });
  await app.page.locator('[data-screen="gallery"]').waitFor();
  return app;
};

describe("components", () => {
  it("a toast shown twice stays 2.8 s after the second", async () => {
    const app = await gallery({ clockAt: Date.UTC(2026, 0, 5) });
    const toast = app.page.getByRole("status").filter({ hasText: "Saved" });
    const show = app.page.getByRole("button", { name: "Show toast" });
    await app.pauseClock();
    await show.click();
    await toast.waitFor();
    await app.page.clock.runFor(2000);
    await show.click();
    await app.page.clock.runFor(2000);
    expect(await toast.count()).toBe(1);
    await app.page.clock.runFor(700);
    expect(await toast.count()).toBe(1);
    await app.page.clock.runFor(200);
    await toast.waitFor({ state: "detached" });
    await app.close();
  });

  it("a busy notice button shows its spinner first and ignores clicks", async () => {
    const app = await gallery();
    const busy = app.page.getByRole("button", { name: "Busy" });
    expect(await busy.isDisabled()).toBe(true);
    expect(await busy.evaluate((b) => b.firstElementChild?.classList.contains("spinner"))).toBe(true);
    await busy.click({ force: true });
    expect(await app.page.locator('[data-part="presses"]').textContent()).toBe("0");
    await app.close();
  });

  it("clicking a notice button leaves the caret in the box and still acts", async () => {
    const app = await gallery();
    const box = app.page.locator('[data-part="box"]');
    await box.click();
    await box.pressSequentially("print");
    await box.evaluate((b: HTMLInputElement) => b.setSelectionRange(2, 2));
    await app.page.getByRole("button", { name: "Act" }).click();
    expect(await app.page.locator('[data-part="presses"]').textContent()).toBe("1");
    const focus = await box.evaluate((b: HTMLInputElement) => ({ focused: document.activeElement === b, at: b.selectionStart }));
    expect(focus).toEqual({ focused: true, at: 2 });
    await app.page.keyboard.type("X");
    expect(await box.inputValue()).toBe("prXint");
    await app.close();
  });

  it("a selected disabled chip keeps its colour; an unselected disabled one fades", async () => {
    const app = await gallery();
    const opacity = (cls: string) => app.page.locator(`.${cls}`).evaluate((c) => getComputedStyle(c).opacity);
    expect(await opacity("chip-selected-disabled")).toBe("1");
    expect(await opacity("chip-disabled")).toBe("0.5");
    const toggle = app.page.getByRole("button", { name: "Toggle" });
    expect(await toggle.getAttribute("aria-pressed")).toBe("false");
    await toggle.click();
    expect(await toggle.getAttribute("aria-pressed")).toBe("true");
    expect(await app.page.getByRole("button", { name: "Plain" }).getAttribute("aria-pressed")).toBeNull();
    await app.screenshot("components-gallery");
    await app.close();
  });

  it("buttons are plain buttons, never form submits", async () => {
    const app = await gallery();
    const types = await app.page.locator("button").evaluateAll((bs) => [...new Set(bs.map((b) => b.getAttribute("type")))]);
    expect(types).toEqual(["button"]);
    await app.close();
  });

  it("the notice card is a region named by its title, with the detail on its icon", async () => {
    const app = await gallery();
    const card = app.page.getByRole("region", { name: "Your Mac is almost out of space" });
    await card.waitFor();
    expect(await card.locator(".notice-icon").getAttribute("title")).toBe("free_gb=3.1 total_gb=494.4");
    expect(await app.page.locator(".notice-error").getAttribute("title")).toBe("free_gb=3.1 total_gb=494.4");
    await app.close();
  });

  it("pictures are hidden from assistive technology", async () => {
    const app = await gallery();
    const shown = await app.page.locator("svg").evaluateAll((ss) => ss.filter((s) => s.getAttribute("aria-hidden") !== "true").length);
    expect(shown).toBe(0);
    expect(await app.page.locator(".brand-mark").count()).toBe(3);
    await app.close();
  });
});

describe("theme", () => {
  const accent = (app: Awaited<ReturnType<typeof gallery>>) =>
    app.page.evaluate(() => getComputedStyle(document.documentElement).getPropertyValue("--accent").trim());

  it.each<[string, "light" | "dark", string | null, string]>([
    ["light system", "light", null, "#0e7a62"],
    ["dark system", "dark", null, "#46c8a2"],
    ["dark system, light attribute", "dark", "light", "#0e7a62"],
    ["light system, dark attribute", "light", "dark", "#46c8a2"],
  ])("%s", async (_name, scheme, attribute, expected) => {
    const app = await gallery({ colorScheme: scheme });
    if (attribute) await app.page.evaluate((a) => { document.documentElement.dataset.theme = a; }, attribute);
    expect(await accent(app)).toBe(expected);
    await app.close();
  });

  it("Reduce Motion turns the animations off but the spinner still turns", async () => {
    const app = await gallery({ reducedMotion: "reduce" });
    const tokens = await app.page.evaluate(() => {
      const s = getComputedStyle(document.documentElement);
      return ["--a-rise", "--a-dots", "--a-pulse", "--t"].map((t) => s.getPropertyValue(t).trim());
    });
    expect(tokens).toEqual(["none", "none", "none", "0s"]);
    expect(await app.page.locator(".spinner").first().evaluate((s) => getComputedStyle(s).animationName)).toBe("spin");
    await app.close();
  });

  it("the page is marked with its platform before the first paint", async () => {
    const app = await gallery();
    expect(await app.page.evaluate(() => document.documentElement.dataset.platform)).toBe("macos");
    await app.close();
  });
});
