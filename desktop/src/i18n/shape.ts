import type { Platform } from "../lib/env";
import type { HelperWords } from "./groups/helper";
import type { SettingsWords } from "./groups/settings";
import type { FunctionWords } from "./groups/functions";

/** The argument of the time words, already rounded. */
export type Elapsed = { unit: "now" } | { unit: "minutes" | "hours" | "days"; count: number };

export interface Words {
  locale: string;
  name: string;
  device: {
    name: string;
    system: string;
    adminPill: string;
    swap: string;
    signalUnknown: string;
    settingsApp: (hostName: string) => string;
  };
  common: {
    back: string; notNow: string; tryAgain: string; trying: string; cancel: string; remove: string;
    done: string; skip: string; skipped: string; undo: string; undoing: string; undone: string;
    opening: string; checking: string; connecting: string; updateNow: string; updating: string;
    on: string; off: string; open: string; history: string; settings: string;
    updateTakesMinutes: string; updateFailedLong: string; updateFailedShort: string; updateNotInstalled: string;
  };
  time: { ago: (span: Elapsed) => string; fromNow: (span: Elapsed) => string };
  sizes: {
    bytes: (value: string) => string; kb: (value: string) => string; mb: (value: string) => string;
    gb: (value: string) => string; tb: (value: string) => string; percent: (value: string) => string;
  };
  connection: {
    generic: string; slow: string; notConnected: string;
    reasons: Record<"unreachable" | "refused" | "timeout" | "tls" | "rejected" | "dropped" | "token" | "crashed", string>;
    tryingNow: string; tryingIn: (seconds: number) => string; homeTitle: string; homeInternetTrying: string;
    homeTrying: string; homeInternetStopped: string; homeStopped: string;
  };
  signIn: {
    welcome: string; label: string; title: string; or: string; codeIntro: string; emailLabel: string;
    sendCode: string; enterEmail: string; sixDigits: string; browserTitle: string; waitingBrowser: string;
    openAgain: string; moreTitle: string; codeTitle: string; codeSentBefore: string; codeSentAfter: string;
    codeLabel: string; signIn: string; newCode: string; changeEmail: string; cancelled: string;
    timedOut: string; wrongCode: string; thatProvider: string;
    browserLine: (provider: string) => string; failedLine: (provider: string) => string;
    moreStepLine: (provider: string) => string; removeLine: (provider: string) => string;
  };
  home: import("./groups/home").HomeWords;
  scan: import("./groups/scan").ScanWords;
  cards: import("./groups/cards").CardsWords;
  conversation: import("./groups/conversation").ConversationWords;
  control: import("./groups/conversation").ControlWords;
  ui: import("./groups/ui").UiWords;
  attachments: import("./groups/attachments").AttachmentsWords;
  settings: SettingsWords;
  helper: HelperWords;
  quickBar: { label: string };
  functions: FunctionWords;
}

export type Builder = (platform: Platform) => Words;

export interface DeviceWords {
  mac: string;
  windows: string;
  linux: string;
}

export function deviceName(platform: Platform, words: DeviceWords): string {
  return platform === "windows" ? words.windows : platform === "linux" ? words.linux : words.mac;
}

export function systemName(platform: Platform): string {
  return platform === "windows" ? "Windows" : platform === "linux" ? "Linux" : "macOS";
}

/** The settings app's own name in a language, from the name the host reports. */
export function settingsAppIn(names: Record<"System Settings" | "System Preferences" | "Settings", string>) {
  return (hostName: string): string =>
    Object.hasOwn(names, hostName) ? names[hostName as keyof typeof names] : hostName;
}
