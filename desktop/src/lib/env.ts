export type Platform = "macos" | "windows" | "linux";

// The window shell's page-side object; its presence is what tells an app window from a browser.
export const BRIDGE_GLOBAL = "__TOVELO_IPC__";

export function platformOf(userAgent: string): Platform {
  if (userAgent.includes("Windows")) return "windows";
  if (userAgent.includes("Macintosh")) return "macos";
  if (userAgent.includes("Linux")) return "linux";
  return "macos";
}

export function hasBridge(global: object): boolean {
  return BRIDGE_GLOBAL in global && (global as Record<string, unknown>)[BRIDGE_GLOBAL] != null;
}

const agent = typeof navigator === "undefined" ? "" : navigator.userAgent;

export const platform: Platform = platformOf(agent);
export const inAppWindow: boolean = typeof window !== "undefined" && hasBridge(window);
