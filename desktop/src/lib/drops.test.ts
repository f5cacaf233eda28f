import { describe, expect, it } from "vitest";
import { dropsTextIntoField } from "./drops";

type Field = { tagName: string; type?: string; disabled?: boolean; readOnly?: boolean; isContentEditable?: boolean };

// A drag event as the test reads it: where it lands and what it carries.
function drag(target: Field | null, types: string[] | null): DragEvent {
  const el = target && { nodeType: 1, isContentEditable: false, disabled: false, readOnly: false, ...target };
  return { target: el, dataTransfer: types && { types } } as unknown as DragEvent;
}

describe("dropsTextIntoField", () => {
  it.each<[string, Field | null, string[] | null, boolean]>([
    ["text onto a text area", { tagName: "TEXTAREA" }, ["text/plain"], true],
    ["a link onto a text area", { tagName: "TEXTAREA" }, ["text/uri-list", "text/plain"], true],
    ["a file onto a text area", { tagName: "TEXTAREA" }, ["Files"], false],
    ["a file with a text name onto a text area", { tagName: "TEXTAREA" }, ["Files", "text/plain"], false],
    ["unknown types", { tagName: "TEXTAREA" }, null, false],
    // Known types without files: the web view inserts whatever text there is.
    ["no types onto a text area", { tagName: "TEXTAREA" }, [], true],
    ["text onto a disabled text area", { tagName: "TEXTAREA", disabled: true }, ["text/plain"], false],
    ["text onto a read-only text area", { tagName: "TEXTAREA", readOnly: true }, ["text/plain"], false],
    ["text onto an e-mail field", { tagName: "INPUT", type: "email" }, ["text/plain"], true],
    ["text onto a number field", { tagName: "INPUT", type: "number" }, ["text/plain"], true],
    ["text onto a checkbox", { tagName: "INPUT", type: "checkbox" }, ["text/plain"], false],
    ["text onto an editable element", { tagName: "DIV", isContentEditable: true }, ["text/plain"], true],
    ["text onto the title band", { tagName: "DIV" }, ["text/plain"], false],
    ["text onto a button", { tagName: "BUTTON" }, ["text/plain"], false],
    ["a file onto the title band", { tagName: "DIV" }, ["Files"], false],
    ["no target", null, ["text/plain"], false],
  ])("%s", (_name, target, types, allowed) => {
    expect(dropsTextIntoField(drag(target, types))).toBe(allowed);
  });

  it("a target that is not an element is refused", () => {
    expect(dropsTextIntoField({ target: { nodeType: 3 }, dataTransfer: { types: ["text/plain"] } } as unknown as DragEvent)).toBe(false);
  });
});
