import { afterEach, describe, expect, it } from "vitest";
import { setLanguage } from "../i18n";
import { approvalBody, approvalPills, settingsCard, settingsPageTitle } from "./cards";
import type { CallEntry } from "./types";

afterEach(() => setLanguage("en"));

const action = (over: Partial<CallEntry>): CallEntry => ({
  kind: "call", id: "c1", function: "network.flush_dns", title: "Flush DNS", summary: "Clears the DNS cache.", function_kind: "action",
  risk: "low", needs_admin: false, params: {}, phase: "awaiting_approval", ...over,
});

describe("approvalPills", () => {
  it.each<[string, Partial<CallEntry>, string[]]>([
    ["low risk", {}, ["safe:Safe"]],
    ["no risk", { risk: "none" }, ["safe:Safe"]],
    ["medium risk with an undo", { risk: "medium", undo: { strategy: "snapshot", note: "" } }, ["neutral:Medium risk", "safe:Can be undone"]],
    ["high risk that cannot be restored, as admin", { risk: "high", undo: { strategy: "none", note: "" }, needs_admin: true },
      ["warn:Risky", "warn:Can't be restored", "neutral:Needs your Mac password"]],
  ])("%s", (_name, over, pills) => {
    expect(approvalPills(action(over)).map((p) => `${p.tone}:${p.text}`)).toEqual(pills);
  });

  it("the body is the agent's reason, else the summary", () => {
    expect(approvalBody(action({ why: "Your DNS answers slowly." }))).toBe("Your DNS answers slowly.");
    expect(approvalBody(action({}))).toBe("Clears the DNS cache.");
  });
});

describe("settings cards", () => {
  it.each<[string, string, number | null, string, string, string]>([
    ["storage on macOS 12", "storage", 12, "Storage Management", "Open Storage", "Open Storage Management"],
    ["storage on macOS 14", "storage", 14, "System Settings", "Open Storage", "Open System Settings"],
    ["login items on macOS 14", "login_items", 14, "System Settings", "Open Login Items", "Open System Settings"],
    ["login items on macOS 12", "login_items", 12, "System Settings", "Open Users & Groups", "Open System Settings"],
    ["login items on macOS 15", "login_items", 15, "System Settings", "Open Login Items & Extensions", "Open System Settings"],
    ["login items with no known version", "login_items", null, "System Settings", "Open Login Items & Extensions", "Open System Settings"],
    ["control center on macOS 12", "control_center", 12, "System Settings", "Open Dock & Menu Bar", "Open System Settings"],
    ["control center on macOS 15", "control_center", 15, "System Settings", "Open Control Center", "Open System Settings"],
    ["control center on macOS 26", "control_center", 26, "System Settings", "Open Menu Bar", "Open System Settings"],
    ["an unknown page", "holodeck", 15, "System Settings", "Open System Settings", "Open System Settings"],
    ["a page named like a property", "constructor", null, "System Settings", "Open System Settings", "Open System Settings"],
  ])("%s", (_name, page, version, eyebrow, title, button) => {
    expect(settingsCard(page, { name: "System Settings", macosMajor: version })).toEqual({ eyebrow, title, button });
  });

  it("names the settings app in the page's language", () => {
    setLanguage("de");
    expect(settingsCard("wifi", { name: "System Preferences", macosMajor: 12 }))
      .toEqual({ eyebrow: "Systemeinstellungen", title: "Netzwerk öffnen", button: "Systemeinstellungen öffnen" });
    expect(settingsPageTitle("toString", null)).toBeUndefined();
  });
});
