import { type Builder, deviceName, settingsAppIn, systemName } from "./shape";

const nb = "\u00a0";

export const french: Builder = (platform) => {
  const device = deviceName(platform, { mac: "Mac", windows: "PC", linux: "ordinateur" });
  const system = systemName(platform);
  return {
    locale: "fr-FR",
    name: "Français",
    device: {
      name: device,
      system,
      adminPill: platform === "linux" ? "Demande le mot de passe de votre ordinateur" : `Demande le mot de passe de votre ${device}`,
      swap: "swap",
      signalUnknown: `${system} ne donne la force du signal qu’avec l’accès à la localisation`,
      settingsApp: settingsAppIn({
        "System Settings": "Réglages Système", "System Preferences": "Préférences Système", Settings: "Paramètres",
      }),
    },
    common: {
      back: "Retour", notNow: "Plus tard", tryAgain: "Réessayer", trying: "Nouvel essai…", cancel: "Annuler",
      remove: "Supprimer", done: "Terminé", skip: "Passer", skipped: "Passé", undo: "Annuler la modification",
      undoing: "Annulation…", undone: "Annulé", opening: "Ouverture…", checking: "Vérification…",
      connecting: "Connexion…", updateNow: "Mettre à jour", updating: "Mise à jour…", on: "Activé",
      off: "Désactivé", open: "Ouvrir", history: "Historique", settings: "Réglages",
      updateTakesMinutes: "Cela peut prendre quelques minutes.",
      updateFailedLong: "La mise à jour n’a pas abouti. Réessayez dans quelques minutes, ou téléchargez de nouveau Tovelo sur tovelo.app.",
      updateFailedShort: "La mise à jour n’a pas abouti. Réessayez dans quelques minutes.",
      updateNotInstalled: "La mise à jour ne s’est pas installée. Réessayez plus tard.",
    },
    time: {
      ago: (s) =>
        s.unit === "now" ? "à l’instant"
        : s.unit === "minutes" ? `il y a ${s.count}${nb}min`
        : s.unit === "hours" ? `il y a ${s.count}${nb}h`
        : s.count === 1 ? "hier" : `il y a ${s.count}${nb}jours`,
      fromNow: (s) =>
        s.unit === "now" ? "maintenant"
        : s.unit === "minutes" ? `dans ${s.count}${nb}min`
        : s.unit === "hours" ? `dans ${s.count}${nb}h`
        : s.count === 1 ? "demain" : `dans ${s.count}${nb}jours`,
    },
    sizes: {
      bytes: (v) => `${v} o`, kb: (v) => `${v} Ko`, mb: (v) => `${v} Mo`, gb: (v) => `${v} Go`,
      tb: (v) => `${v} To`, percent: (v) => `${v}${nb}%`,
    },
    signIn: { welcome: "Bienvenue dans Tovelo", thatProvider: "ce service" },
    quickBar: { label: "Décrivez un problème" },
  };
};
