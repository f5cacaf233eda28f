import { type Builder, deviceName, settingsAppIn, systemName } from "./shape";

export const english: Builder = (platform) => {
  const device = deviceName(platform, { mac: "Mac", windows: "PC", linux: "computer" });
  const system = systemName(platform);
  return {
    locale: "en-US",
    name: "English",
    device: {
      name: device,
      system,
      adminPill: `Needs your ${device} password`,
      swap: "swap",
      signalUnknown: `${system} shares the signal strength only with Location access`,
      settingsApp: settingsAppIn({
        "System Settings": "System Settings", "System Preferences": "System Preferences", Settings: "Settings",
      }),
    },
    common: {
      back: "Back", notNow: "Not now", tryAgain: "Try again", trying: "Trying…", cancel: "Cancel",
      remove: "Remove", done: "Done", skip: "Skip", skipped: "Skipped", undo: "Undo", undoing: "Undoing…",
      undone: "Undone", opening: "Opening…", checking: "Checking…", connecting: "Connecting…",
      updateNow: "Update now", updating: "Updating…", on: "On", off: "Off", open: "Open",
      history: "History", settings: "Settings",
      updateTakesMinutes: "This can take a few minutes.",
      updateFailedLong: "The update didn't work. Try again in a few minutes, or download Tovelo again from tovelo.app.",
      updateFailedShort: "The update didn't work. Try again in a few minutes.",
      updateNotInstalled: "The update did not install. Try again later.",
    },
    time: {
      ago: (s) =>
        s.unit === "now" ? "just now"
        : s.unit === "minutes" ? `${s.count} min ago`
        : s.unit === "hours" ? `${s.count} h ago`
        : s.count === 1 ? "yesterday" : `${s.count} days ago`,
      fromNow: (s) =>
        s.unit === "now" ? "now"
        : s.unit === "minutes" ? `${s.count} min from now`
        : s.unit === "hours" ? `${s.count} h from now`
        : s.count === 1 ? "tomorrow" : `${s.count} days from now`,
    },
    sizes: {
      bytes: (v) => `${v} B`, kb: (v) => `${v} KB`, mb: (v) => `${v} MB`, gb: (v) => `${v} GB`,
      tb: (v) => `${v} TB`, percent: (v) => `${v}%`,
    },
    signIn: { welcome: "Welcome to Tovelo", thatProvider: "that provider" },
    quickBar: { label: "Describe a problem" },
  };
};
