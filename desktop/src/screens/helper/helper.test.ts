import { describe, expect, it } from "vitest";
import { t } from "../../i18n";
import type { HelperStatus } from "../../lib/types";
import { describe as describeStatus, helperButtons, isReady, permissionNeeded } from "./helper";

const s = (state: HelperStatus["state"], reachable = false, detail?: string): HelperStatus => ({ state, reachable, detail });

describe("helper status", () => {
  // status, sentence, permission card needed, Settings buttons [install, open settings, remove]
  it.each<[string, HelperStatus | null, string, boolean, [boolean, boolean, boolean]]>([
    ["unknown", null, "Checking…", false, [true, false, false]],
    ["ready", s("enabled", true), "Installed and ready.", false, [false, false, true]],
    ["enabled, not answering", s("enabled", false), "Installed, but not answering yet. It usually starts within a few seconds.", false, [true, false, true]],
    ["waiting for approval", s("requires_approval"), "Almost there: allow Tovelo's helper in System Settings › General › Login Items & Extensions.", true, [false, true, true]],
    ["not installed", s("not_registered"), "Not installed. Asking and most checks work without it; fixes that need admin rights will ask for it.", true, [true, false, false]],
    ["missing", s("not_found"), "The helper is missing from this copy of the app. Please reinstall Tovelo.", true, [true, false, true]],
    ["unsupported with a detail", s("unsupported", false, "Needs macOS 13."), "Needs macOS 13.", false, [false, false, false]],
    ["unsupported without one", s("unsupported"), "The helper is not available on this version of macOS.", false, [false, false, false]],
  ])("%s", (_, status, sentence, needed, [install, openSettings, remove]) => {
    expect(describeStatus(status, t())).toBe(sentence);
    expect(permissionNeeded(status)).toBe(needed);
    expect(helperButtons(status)).toEqual({ install, openSettings, remove });
  });

  it("counts as ready only when enabled and reachable", () => {
    expect([isReady(s("enabled", true)), isReady(s("enabled", false)), isReady(s("requires_approval", true)), isReady(null)])
      .toEqual([true, false, false, false]);
  });
});
