import { describe, expect, it } from "vitest";
import type { Platform } from "./env";
import { failedLine, moreStepLine, orderProviders, providerName } from "./sign-in";

describe("orderProviders", () => {
  it.each<[unknown[], Platform, string[]]>([
    [["google", "yahoo", "apple", "google"], "macos", ["google", "apple"]],
    [["apple", "microsoft"], "windows", ["microsoft", "apple"]],
    [["apple", "microsoft"], "macos", ["apple", "microsoft"]],
    [["apple", "microsoft"], "linux", ["apple", "microsoft"]],
    [["toString", 7, null], "macos", []],
    [[], "windows", []],
  ])("%j on %s", (offered, platform, shown) => {
    expect(orderProviders(offered, platform)).toEqual(shown);
  });

  it("names providers, and an unknown one as that provider", () => {
    expect(providerName("apple")).toBe("Apple");
    expect(providerName("constructor")).toBe("that provider");
    expect(failedLine("apple")).toBe("Sign-in with Apple didn't work. Try again, or use your email.");
    expect(moreStepLine("google")).toContain("Google");
  });
});
