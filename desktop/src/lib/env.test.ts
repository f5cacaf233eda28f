import { describe, expect, it } from "vitest";
import { hasBridge, platformOf } from "./env";

describe("platformOf", () => {
  it.each([
    ["Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36", "windows"],
    ["Mozilla/5.0 (Macintosh; Intel Mac OS X 14_0) AppleWebKit/605.1.15", "macos"],
    ["Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/605.1.15", "linux"],
    // The desktop app's view claims a Mac on Linux; the Mac wins over Linux.
    ["Mozilla/5.0 (Macintosh; X11; Linux x86_64)", "macos"],
    ["Windows Macintosh Linux", "windows"],
    ["", "macos"],
    ["SomeBot/1.0", "macos"],
  ])("%j → %s", (agent, expected) => {
    expect(platformOf(agent)).toBe(expected);
  });
});

describe("hasBridge", () => {
  it.each([
    [{}, false],
    [{ __TOVELO_IPC__: undefined }, false],
    [{ __TOVELO_IPC__: null }, false],
    [{ __TOVELO_IPC__: { invoke() {} } }, true],
  ])("%j → %s", (global, expected) => {
    expect(hasBridge(global)).toBe(expected);
  });
});
