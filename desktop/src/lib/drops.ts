// Which drops the web view may handle itself: text dragged into a text field. Everything else
// (a file, or text dropped anywhere but a field) is the page's to refuse or take.

const TEXT_INPUTS: readonly string[] = ["text", "email", "search", "tel", "url", "password", "number"];

interface FieldLike {
  nodeType?: number;
  tagName?: string;
  type?: string;
  disabled?: boolean;
  readOnly?: boolean;
  isContentEditable?: boolean;
}

export function dropsTextIntoField(event: { target: EventTarget | null; dataTransfer: DataTransfer | null }): boolean {
  const el = event.target as FieldLike | null;
  if (!el || typeof el !== "object" || el.nodeType !== 1) return false;
  const types = event.dataTransfer?.types;
  if (!types || Array.from(types).includes("Files")) return false;
  if (el.isContentEditable) return true;
  const tag = (el.tagName ?? "").toLowerCase();
  const usable = !el.disabled && !el.readOnly;
  if (tag === "textarea") return usable;
  if (tag === "input") return usable && TEXT_INPUTS.includes((el.type ?? "text").toLowerCase());
  return false;
}
