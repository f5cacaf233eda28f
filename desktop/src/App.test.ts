import { describe, expect, it } from "vitest";
import { dropsTextIntoField } from "./App";

// A drag event as the guard reads it: where it lands and what it carries.
function drag(inField: boolean, types: string[]): DragEvent {
  const target = { closest: (selector: string) => (inField && selector.includes("textarea") ? {} : null) };
  return { target, dataTransfer: { types } } as unknown as DragEvent;
}

describe("dropsTextIntoField", () => {
  it.each<[string, boolean, string[], boolean]>([
    ["text onto a field", true, ["text/plain"], true],
    ["a link's text onto a field", true, ["text/uri-list", "text/plain"], true],
    ["a file onto a field", true, ["Files"], false],
    ["a file with a text name onto a field", true, ["Files", "text/plain"], false],
    ["text onto the title band", false, ["text/plain"], false],
    ["a file anywhere else", false, ["Files"], false],
    ["nothing readable onto a field", true, [], false],
  ])("%s", (_name, inField, types, allowed) => {
    expect(dropsTextIntoField(drag(inField, types))).toBe(allowed);
  });

  it("a drag without a target element is refused", () => {
    expect(dropsTextIntoField({ target: null, dataTransfer: null } as unknown as DragEvent)).toBe(false);
  });
});
