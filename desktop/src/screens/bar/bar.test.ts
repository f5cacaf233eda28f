import { describe, expect, it } from "vitest";
import { composing } from "./Bar";

describe("the Enter that only confirms an input method's text", () => {
  it.each<[string, { isComposing?: boolean; keyCode?: number }, boolean]>([
    ["a plain Enter", { isComposing: false, keyCode: 13 }, false],
    ["while composing", { isComposing: true, keyCode: 13 }, true],
    ["key code 229 after the composition ended", { isComposing: false, keyCode: 229 }, true],
    ["an event without either", {}, false],
  ])("%s", (_name, event, only) => {
    expect(composing(event)).toBe(only);
  });
});
