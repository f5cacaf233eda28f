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
    connection: {
      generic: "Der Server von Tovelo ist nicht erreichbar. Prüfe deine Internetverbindung.",
      slow: "Verbindung wird noch aufgebaut. Das dauert länger als sonst; prüfe deine Internetverbindung.",
      notConnected: "Nicht verbunden. Prüfe deine Internetverbindung und versuche es dann noch einmal.",
      reasons: {
        unreachable: "Der Server war nicht erreichbar. Prüfe deine Internetverbindung.",
        refused: "Der Server hat die Verbindung verweigert.",
        timeout: "Der Server hat nicht rechtzeitig geantwortet.",
        tls: "Es kam keine sichere Verbindung zum Server zustande.",
        rejected: "Der Server hat die Verbindung abgewiesen.",
        dropped: "Die Verbindung zum Server ist abgebrochen.",
        token: "Deine Anmeldung ließ sich nicht erneuern.",
        crashed: "In der Verbindung der App ist etwas schiefgelaufen.",
      },
      tryingNow: "Neuer Versuch läuft …",
      tryingIn: (seconds) => `Neuer Versuch in ${seconds} s`,
      homeTitle: "Tovelo kann sich gerade nicht verbinden",
      homeInternetTrying: `Prüfe, ob dein ${device} mit dem Internet verbunden ist. Tovelo versucht es weiter.`,
      homeTrying: "Tovelo versucht es von selbst weiter.",
      homeInternetStopped: `Prüfe, ob dein ${device} mit dem Internet verbunden ist, und tippe dann auf „Noch einmal“.`,
      homeStopped: "Tippe auf „Noch einmal“. Passiert das öfter, beende Tovelo und öffne es neu.",
    },
    signIn: {
      welcome: "Willkommen bei Tovelo", label: "Anmelden", title: "Bei Tovelo anmelden", or: "oder",
      codeIntro: "Wir schicken dir einen 6-stelligen Code per E-Mail. Kein Passwort zum Merken.",
      emailLabel: "E-Mail-Adresse", sendCode: "Code senden", enterEmail: "Bitte gib deine E-Mail-Adresse ein.",
      sixDigits: "Der Code hat 6 Ziffern.", browserTitle: "Im Browser abschließen",
      waitingBrowser: "Warte auf deinen Browser …", openAgain: "Erneut öffnen", moreTitle: "Noch ein Schritt",
      codeTitle: "Code eingeben", codeSentBefore: "Wir haben einen 6-stelligen Code an ", codeSentAfter: " geschickt.",
      codeLabel: "6-stelliger Code", signIn: "Anmelden", newCode: "Neuen Code senden", changeEmail: "E-Mail ändern",
      cancelled: "Die Anmeldung wurde abgebrochen.", timedOut: "Das hat zu lange gedauert. Versuche es noch einmal.",
      wrongCode: "Der Code ist falsch oder abgelaufen. Sieh in der E-Mail nach oder lass dir einen neuen schicken.",
      thatProvider: "diesem Anbieter",
      browserLine: (p) => `Wir haben ${p} in deinem Browser geöffnet. Melde dich dort an und komm dann hierher zurück.`,
      failedLine: (p) => `Die Anmeldung mit ${p} hat nicht geklappt. Versuche es noch einmal oder nimm deine E-Mail.`,
      moreStepLine: (p) => `${p} hat keine E-Mail-Adresse geteilt, die wir bestätigen können. Gib deine ein, dann schicken wir dir einen 6-stelligen Code; wir nutzen sie nur zur Anmeldung und für Nachrichten zu deinem Konto.`,
      removeLine: (p) => `${p} entfernen? Dieses ${p}-Konto fällt aus deinen Anmeldewegen. Bereits angemeldete Geräte bleiben angemeldet.`,
    },
    home: home.de(platform),
    scan: scan.de,
    cards: cards.de,
    conversation: conversation.de(platform),
    control: control.de,
    ui: ui.de,
    attachments: attachments.de,
    settings: settingsWords.de(platform),
    helper: helperWords.de(platform),
    quickBar: { label: "Beschreibe ein Problem" },
    functions: functionsIn.de(platform),
  };
};
