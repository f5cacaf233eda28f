import { type Builder, deviceName, settingsAppIn, systemName } from "./shape";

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
    signIn: { welcome: "Ti diamo il benvenuto in Tovelo", thatProvider: "quel servizio" },
    quickBar: { label: "Descrivi un problema" },
  };
};
