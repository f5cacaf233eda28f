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
    connection: {
      generic: "Impossible de joindre le serveur de Tovelo. Vérifiez votre connexion Internet.",
      slow: `Connexion en cours. Cela prend plus de temps que d’habitude${nb}; vérifiez votre connexion Internet.`,
      notConnected: "Non connecté. Vérifiez votre connexion Internet, puis réessayez.",
      reasons: {
        unreachable: "Le serveur est injoignable. Vérifiez votre connexion Internet.",
        refused: "Le serveur a refusé la connexion.",
        timeout: "Le serveur n’a pas répondu à temps.",
        tls: "Impossible d’établir une connexion sécurisée avec le serveur.",
        rejected: "Le serveur a rejeté la connexion.",
        dropped: "La connexion au serveur a été coupée.",
        token: "Votre connexion au compte n’a pas pu être renouvelée.",
        crashed: "Un problème est survenu dans la connexion de l’app.",
      },
      tryingNow: "Nouvel essai en cours…",
      tryingIn: (seconds) => `Nouvel essai dans ${seconds}${nb}s`,
      homeTitle: "Impossible de se connecter à Tovelo pour le moment",
      homeInternetTrying: `Vérifiez que votre ${device} est connecté à Internet. Tovelo continue d’essayer.`,
      homeTrying: "Tovelo continue d’essayer tout seul.",
      homeInternetStopped: `Vérifiez que votre ${device} est connecté à Internet, puis touchez «${nb}Réessayer${nb}».`,
      homeStopped: `Touchez «${nb}Réessayer${nb}». Si cela se reproduit, quittez Tovelo et rouvrez-le.`,
    },
    signIn: {
      welcome: "Bienvenue dans Tovelo", label: "Connexion", title: "Se connecter à Tovelo", or: "ou",
      codeIntro: "Nous vous enverrons un code à 6 chiffres par e-mail. Aucun mot de passe à retenir.",
      emailLabel: "Adresse e-mail", sendCode: "Envoyer le code", enterEmail: "Saisissez votre adresse e-mail.",
      sixDigits: "Le code compte 6 chiffres.", browserTitle: "Terminez dans votre navigateur",
      waitingBrowser: "En attente du navigateur…", openAgain: "Rouvrir", moreTitle: "Encore une étape",
      codeTitle: "Saisissez le code", codeSentBefore: "Nous avons envoyé un code à 6 chiffres à ", codeSentAfter: ".",
      codeLabel: "Code à 6 chiffres", signIn: "Se connecter", newCode: "Envoyer un nouveau code", changeEmail: "Changer d’adresse",
      cancelled: "La connexion a été annulée.", timedOut: "Cela a pris trop de temps. Réessayez.",
      wrongCode: "Ce code est erroné ou a expiré. Vérifiez l’e-mail ou demandez un nouveau code.",
      thatProvider: "ce service",
      browserLine: (p) => `Nous avons ouvert ${p} dans votre navigateur. Connectez-vous, puis revenez ici.`,
      failedLine: (p) => `La connexion avec ${p} n’a pas abouti. Réessayez ou utilisez votre e-mail.`,
      moreStepLine: (p) => `${p} n’a pas partagé d’adresse e-mail que nous pouvons confirmer. Saisissez la vôtre pour recevoir un code à 6 chiffres${nb}; elle ne sert qu’à vous connecter et à vous écrire au sujet de votre compte.`,
      removeLine: (p) => `Supprimer ${p}${nb}? Ce compte ${p} ne fera plus partie de vos moyens de connexion. Les appareils déjà connectés le restent.`,
    },
    home: home.fr(platform),
    scan: scan.fr,
    cards: cards.fr,
    conversation: conversation.fr(platform),
    control: control.fr,
    ui: ui.fr,
    attachments: attachments.fr,
    settings: settingsWords.fr(platform),
    helper: helperWords.fr(platform),
    quickBar: { label: "Décrivez un problème" },
    functions: functionsIn.fr(platform),
  };
};
