import { type Builder, deviceName, settingsAppIn, systemName } from "./shape";
import { attachments } from "./groups/attachments";
import { cards } from "./groups/cards";
import { control, conversation } from "./groups/conversation";
import { home } from "./groups/home";
import { scan } from "./groups/scan";
import { ui } from "./groups/ui";
import { helperWords } from "./groups/helper";
import { settingsWords } from "./groups/settings";
import { functionsIn } from "./groups/functions";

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
    connection: {
      generic: "Can't reach Tovelo's server. Check your internet.",
      slow: "Still connecting. This is taking longer than usual; check your internet.",
      notConnected: "Not connected. Check your internet, then try again.",
      reasons: {
        unreachable: "The server could not be reached. Check your internet connection.",
        refused: "The server refused the connection.",
        timeout: "The server did not answer in time.",
        tls: "A secure connection to the server could not be made.",
        rejected: "The server turned the connection away.",
        dropped: "The connection to the server dropped.",
        token: "Your sign-in could not be renewed.",
        crashed: "Something went wrong inside the app's connection.",
      },
      tryingNow: "Trying again now…",
      tryingIn: (seconds) => `Trying again in ${seconds} s`,
      homeTitle: "Can't connect to Tovelo right now",
      homeInternetTrying: `Check that your ${device} is connected to the internet. Tovelo keeps trying.`,
      homeTrying: "Tovelo keeps trying by itself.",
      homeInternetStopped: `Check that your ${device} is connected to the internet, then press Try again.`,
      homeStopped: "Press Try again. If this keeps happening, quit Tovelo and open it again.",
    },
    signIn: {
      welcome: "Welcome to Tovelo", label: "Sign in", title: "Sign in to Tovelo", or: "or",
      codeIntro: "We'll send a 6-digit code to your email. No password to remember.",
      emailLabel: "Email address", sendCode: "Send code", enterEmail: "Please enter your email address.",
      sixDigits: "The code has 6 digits.", browserTitle: "Finish in your browser",
      waitingBrowser: "Waiting for your browser…", openAgain: "Open it again", moreTitle: "One more step",
      codeTitle: "Enter the code", codeSentBefore: "We sent a 6-digit code to ", codeSentAfter: ".",
      codeLabel: "6-digit code", signIn: "Sign in", newCode: "Send a new code", changeEmail: "Change email",
      cancelled: "Sign-in was cancelled.", timedOut: "That took too long. Try again.",
      wrongCode: "That code is wrong or has expired. Check the email, or send a new code.",
      thatProvider: "that provider",
      browserLine: (p) => `We opened ${p} in your browser. Sign in there, then come back here.`,
      failedLine: (p) => `Sign-in with ${p} didn't work. Try again, or use your email.`,
      moreStepLine: (p) => `${p} didn't share an email address we can confirm. Enter yours and we'll send a 6-digit code; we use it only to sign you in and to reach you about your account.`,
      removeLine: (p) => `Remove ${p}? This ${p} account is taken off your ways to sign in. Devices already signed in stay signed in.`,
    },
    home: home.en(platform),
    scan: scan.en,
    cards: cards.en,
    conversation: conversation.en(platform),
    control: control.en,
    ui: ui.en,
    attachments: attachments.en,
    settings: settingsWords.en(platform),
    helper: helperWords.en(platform),
    quickBar: { label: "Describe a problem" },
    functions: functionsIn.en(platform),
  };
};
