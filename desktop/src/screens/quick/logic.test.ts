import { describe, expect, it } from "vitest";
import { hidesBar, QUICK_HINT, windowFitter } from "./logic";

const settle = () => new Promise((r) => setTimeout(r, 0));

describe("Escape", () => {
  it.each([
    [{ key: "Escape" }, true],
    [{ key: "Escape", isComposing: true }, false],
    [{ key: "Escape", keyCode: 229 }, false],  // the Escape that ended a composition
    [{ key: "Enter" }, false],
    [{ key: "Esc" }, false],
  ])("%j hides the bar: %s", (e, hides) => {
    expect(hidesBar(e)).toBe(hides);
  });
});

describe("fitting the window", () => {
  it("asks once per height, rounded up to a whole point", async () => {
    const asked: number[] = [];
    const fitter = windowFitter(async (h) => { asked.push(h); }, () => { throw new Error("not fixed"); });
    for (const h of [92, 92, 91.2, 114, 114.0, 136.5, 137, 92]) fitter.fit(h);
    await settle();
    expect(asked).toEqual([92, 114, 137, 92]);
    expect(fitter.asked).toBe(92);
  });

  it("a host that refuses the command fixes the bar to one line, once", async () => {
    let fixed = 0;
    const asked: number[] = [];
    const fitter = windowFitter((h) => { asked.push(h); return Promise.reject(new Error("Command quick_resize not found")); },
      () => { fixed += 1; });
    fitter.fit(92);
    fitter.fit(114);
    await settle();
    expect(fixed).toBe(1);
    fitter.fit(136);
    await settle();
    expect(asked).toEqual([92, 114]);
    expect(fixed).toBe(1);
  });

  it("ignores a size that is not a number", async () => {
    const asked: number[] = [];
    const fitter = windowFitter(async (h) => { asked.push(h); }, () => {});
    fitter.fit(Number.NaN);
    fitter.fit(Number.POSITIVE_INFINITY);
    await settle();
    expect(asked).toEqual([]);
  });
});

it("the hint is the fixed English line", () => {
  expect(QUICK_HINT).toBe("Enter opens Tovelo with your problem · Shift+Enter adds a line · Esc closes this bar");
});
