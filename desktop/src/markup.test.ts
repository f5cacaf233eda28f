import { readdirSync, readFileSync } from "node:fs";
import { join } from "node:path";
import { fileURLToPath } from "node:url";
import { describe, expect, it } from "vitest";

// Service texts (assistant text, summaries, identities, errors) reach the page as data and are
// drawn as text. No page code may turn a text into markup.
const root = fileURLToPath(new URL(".", import.meta.url));

function sources(dir: string): string[] {
  return readdirSync(dir, { withFileTypes: true }).flatMap((e) => {
    const path = join(dir, e.name);
    if (e.isDirectory()) return sources(path);
    return /\.tsx?$/.test(e.name) && !/\.(test|browser)\.tsx?$/.test(e.name) ? [path] : [];
  });
}

const markupSinks = [
  /dangerouslySetInnerHTML/, /\.innerHTML\b/, /\.outerHTML\b/, /insertAdjacentHTML/, /document\.write/,
  /createContextualFragment/, /DOMParser/, /\beval\s*\(/, /new Function\s*\(/,
];

describe("texts stay text", () => {
  const files = sources(root);
  it("the page has sources to look at", () => {
    expect(files.some((f) => f.endsWith("App.tsx"))).toBe(true);
  });
  it.each(markupSinks.map((re) => [String(re), re] as const))("no page code uses %s", (_name, re) => {
    const found = files.filter((f) => re.test(readFileSync(f, "utf8")));
    expect(found.map((f) => f.slice(root.length))).toEqual([]);
  });
});
