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

export const italian: Builder = (platform) => {
  const device = deviceName(platform, { mac: "Mac", windows: "PC", linux: "computer" });
  const system = systemName(platform);
  return {
    locale: "it-IT",
    name: "Italiano",
    device: {
      name: device,
      system,
      adminPill: `Serve la password del ${device}`,
      swap: "swap",
      signalUnknown: `${system} indica la potenza del segnale solo con l’accesso alla posizione`,
      settingsApp: settingsAppIn({
        "System Settings": "Impostazioni di Sistema", "System Preferences": "Preferenze di Sistema", Settings: "Impostazioni",
      }),
    },
    common: {
      back: "Indietro", notNow: "Non ora", tryAgain: "Riprova", trying: "Nuovo tentativo…", cancel: "Annulla",
      remove: "Rimuovi", done: "Fatto", skip: "Salta", skipped: "Saltato", undo: "Annulla modifica",
      undoing: "Annullamento…", undone: "Annullato", opening: "Apertura…", checking: "Verifica…",
      connecting: "Connessione…", updateNow: "Aggiorna ora", updating: "Aggiornamento…", on: "Sì", off: "No",
      open: "Apri", history: "Cronologia", settings: "Impostazioni",
      updateTakesMinutes: "Può richiedere qualche minuto.",
      updateFailedLong: "L’aggiornamento non è riuscito. Riprova tra qualche minuto o scarica di nuovo Tovelo da tovelo.app.",
      updateFailedShort: "L’aggiornamento non è riuscito. Riprova tra qualche minuto.",
      updateNotInstalled: "L’aggiornamento non è stato installato. Riprova più tardi.",
    },
    time: {
      ago: (s) =>
        s.unit === "now" ? "proprio ora"
        : s.unit === "minutes" ? `${s.count} min fa`
        : s.unit === "hours" ? `${s.count} h fa`
        : s.count === 1 ? "ieri" : `${s.count} giorni fa`,
      fromNow: (s) =>
        s.unit === "now" ? "ora"
        : s.unit === "minutes" ? `tra ${s.count} min`
        : s.unit === "hours" ? `tra ${s.count} h`
        : s.count === 1 ? "domani" : `tra ${s.count} giorni`,
    },
    sizes: {
      bytes: (v) => `${v} B`, kb: (v) => `${v} KB`, mb: (v) => `${v} MB`, gb: (v) => `${v} GB`,
      tb: (v) => `${v} TB`, percent: (v) => `${v}%`,
    },
    connection: {
      generic: "Impossibile raggiungere il server di Tovelo. Controlla la connessione a Internet.",
      slow: "Connessione in corso. Ci vuole più del solito; controlla la connessione a Internet.",
      notConnected: "Non connesso. Controlla la connessione a Internet, poi riprova.",
      reasons: {
        unreachable: "Il server non è raggiungibile. Controlla la connessione a Internet.",
        refused: "Il server ha rifiutato la connessione.",
        timeout: "Il server non ha risposto in tempo.",
        tls: "Impossibile stabilire una connessione sicura con il server.",
        rejected: "Il server ha respinto la connessione.",
        dropped: "La connessione con il server si è interrotta.",
        token: "Non è stato possibile rinnovare l’accesso.",
        crashed: "Qualcosa non ha funzionato nella connessione dell’app.",
      },
      tryingNow: "Nuovo tentativo in corso…",
      tryingIn: (seconds) => `Nuovo tentativo tra ${seconds} s`,
      homeTitle: "Al momento Tovelo non riesce a connettersi",
      homeInternetTrying: `Controlla che il ${device} sia connesso a Internet. Tovelo continua a provare.`,
      homeTrying: "Tovelo continua a provare da solo.",
      homeInternetStopped: `Controlla che il ${device} sia connesso a Internet, poi premi «Riprova».`,
      homeStopped: "Premi «Riprova». Se succede ancora, chiudi Tovelo e riaprilo.",
    },
    signIn: {
      welcome: "Ti diamo il benvenuto in Tovelo", label: "Accedi", title: "Accedi a Tovelo", or: "oppure",
      codeIntro: "Ti invieremo un codice di 6 cifre via email. Nessuna password da ricordare.",
      emailLabel: "Indirizzo email", sendCode: "Invia codice", enterEmail: "Inserisci il tuo indirizzo email.",
      sixDigits: "Il codice ha 6 cifre.", browserTitle: "Completa nel browser",
      waitingBrowser: "In attesa del browser…", openAgain: "Riapri", moreTitle: "Ancora un passaggio",
      codeTitle: "Inserisci il codice", codeSentBefore: "Abbiamo inviato un codice di 6 cifre a ", codeSentAfter: ".",
      codeLabel: "Codice di 6 cifre", signIn: "Accedi", newCode: "Invia un nuovo codice", changeEmail: "Cambia email",
      cancelled: "L’accesso è stato annullato.", timedOut: "Ci è voluto troppo tempo. Riprova.",
      wrongCode: "Il codice è errato o scaduto. Controlla l’email o chiedi un nuovo codice.",
      thatProvider: "quel servizio",
      browserLine: (p) => `Abbiamo aperto ${p} nel browser. Accedi lì, poi torna qui.`,
      failedLine: (p) => `L’accesso con ${p} non è riuscito. Riprova o usa la tua email.`,
      moreStepLine: (p) => `${p} non ha condiviso un indirizzo email che possiamo confermare. Inserisci il tuo e ti invieremo un codice di 6 cifre; lo usiamo solo per farti accedere e per scriverti sul tuo account.`,
      removeLine: (p) => `Rimuovere ${p}? Questo account ${p} non sarà più un modo per accedere. I dispositivi già collegati restano collegati.`,
    },
    home: home.it(platform),
    scan: scan.it,
    cards: cards.it,
    conversation: conversation.it(platform),
    control: control.it,
    ui: ui.it,
    attachments: attachments.it,
    settings: settingsWords.it(platform),
    helper: helperWords.it(platform),
    quickBar: { label: "Descrivi un problema" },
    functions: functionsIn.it(platform),
  };
};
