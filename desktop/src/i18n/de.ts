import { type Builder, deviceName, settingsAppIn, systemName } from "./shape";

const nb = "\u00a0";

export const german: Builder = (platform) => {
  const device = deviceName(platform, { mac: "Mac", windows: "PC", linux: "Computer" });
  const system = systemName(platform);
  return {
    locale: "de-DE",
    name: "Deutsch",
    device: {
      name: device,
      system,
      adminPill: `Braucht das Passwort deines ${device}s`,
      swap: "Auslagerung",
      signalUnknown: `${system} nennt die Signalstärke nur mit Zugriff auf die Ortungsdienste`,
      settingsApp: settingsAppIn({
        "System Settings": "Systemeinstellungen", "System Preferences": "Systemeinstellungen", Settings: "Einstellungen",
      }),
    },
    common: {
      back: "Zurück", notNow: "Nicht jetzt", tryAgain: "Noch einmal", trying: "Versuche es …", cancel: "Abbrechen",
      remove: "Entfernen", done: "Fertig", skip: "Überspringen", skipped: "Übersprungen", undo: "Widerrufen",
      undoing: "Wird widerrufen …", undone: "Widerrufen", opening: "Wird geöffnet …", checking: "Wird geprüft …",
      connecting: "Verbinde …", updateNow: "Jetzt aktualisieren", updating: "Wird aktualisiert …", on: "Ein",
      off: "Aus", open: "Öffnen", history: "Verlauf", settings: "Einstellungen",
      updateTakesMinutes: "Das kann einige Minuten dauern.",
      updateFailedLong: "Das Update hat nicht geklappt. Versuche es in ein paar Minuten noch einmal oder lade Tovelo neu von tovelo.app.",
      updateFailedShort: "Das Update hat nicht geklappt. Versuche es in ein paar Minuten noch einmal.",
      updateNotInstalled: "Das Update wurde nicht installiert. Versuche es später noch einmal.",
    },
    time: {
      ago: (s) =>
        s.unit === "now" ? "gerade eben"
        : s.unit === "minutes" ? `vor ${s.count}${nb}Min.`
        : s.unit === "hours" ? `vor ${s.count}${nb}Std.`
        : s.count === 1 ? "gestern" : `vor ${s.count} Tagen`,
      fromNow: (s) =>
        s.unit === "now" ? "jetzt"
        : s.unit === "minutes" ? `in ${s.count}${nb}Min.`
        : s.unit === "hours" ? `in ${s.count}${nb}Std.`
        : s.count === 1 ? "morgen" : `in ${s.count} Tagen`,
    },
    sizes: {
      bytes: (v) => `${v}${nb}B`, kb: (v) => `${v}${nb}KB`, mb: (v) => `${v}${nb}MB`, gb: (v) => `${v}${nb}GB`,
      tb: (v) => `${v}${nb}TB`, percent: (v) => `${v}${nb}%`,
    },
    signIn: { welcome: "Willkommen bei Tovelo", thatProvider: "diesem Anbieter" },
    quickBar: { label: "Beschreibe ein Problem" },
  };
};
