// The Settings screen's words, its Account and ways to sign in included, in every language.
import type { Platform } from "../../lib/env";
import type { PermissionGroup } from "../../lib/types";
import { deviceName } from "../shape";

export type SettingsSectionKey = "permissions" | "account" | "privacy" | "history" | "this-mac" | "helper" | "updates";

export interface SettingsWords {
  title: string;
  sectionsLabel: string;
  sections: Record<SettingsSectionKey, string>;
  permissionsLead: string;
  modes: { auto: string; ask: string; never: string };
  modesLegend: (group: string) => string;
  groups: Record<PermissionGroup, { label: string; example: string }>;
  account: {
    notConnected: string; signedInAs: string; signOut: string; deleteAccount: string;
    // apple: true when an Apple identity is linked, false when none is, null while unknown.
    deleteWarning: (apple: boolean | null) => string;
    keep: string; deleteAll: string;
  };
  ways: {
    title: string; notLoaded: string; emailCode: string; hideMyEmailApple: string; hideMyEmail: string;
    codesReach: string; codesCantReach: string; noEmail: string; keepIt: string; add: (provider: string) => string;
  };
  privacy: {
    lead: string;
    items: { bold: string; rest: string }[];
    policyTitle: (title: string, version: string) => string;
  };
  history: {
    conversations: string; conversationsLead: string; conversation: string; checksAndChanges: string;
    lead: string; empty: string; check: string; undoFailed: string;
    outcomes: { ok: string; undone: string; denied: string; error: string; timeout: string };
    statuses: { fixed: string; not_fixed: string; refused: string; ended: string };
    undid: (title: string) => string;
    unfinished: string;
  };
  thisMac: {
    lead: string; unavailable: string; checking: string; checkAgain: string; lastFailed: (error: string) => string;
    openAtLogin: string; keepWatch: string; keepWatchNote: string; onOrOff: (title: string) => string;
    waitsIn: string; notInstalled: string;
  };
  language: { title: string; note: string; automatic: (name: string) => string };
  updates: {
    lead: string; newest: string; available: (version: string) => string; details: string;
    // active: the package in use, or null for the built-in screens.
    screens: (active: string | null, pending: string | null) => string;
    functions: (version: string, count: string, downloaded: boolean, pending: string | null, refused: string | null) => string;
    check: string; install: string; installing: string;
  };
}

type SettingsBuilder = (platform: Platform) => SettingsWords;

const english: SettingsBuilder = (platform) => {
  const pc = platform === "windows";
  const device = deviceName(platform, { mac: "Mac", windows: "PC", linux: "computer" });
  return {
    title: "Settings",
    sectionsLabel: "Settings sections",
    sections: {
      permissions: "Permissions", account: "Account", privacy: "Privacy", history: "History",
      "this-mac": `This ${device}`, helper: "Helper", updates: "Updates",
    },
    permissionsLead: "What Tovelo does when it wants to change something. Checks only read information and never ask. Risky fixes (data loss, a restart, lost passwords) always ask, even on Auto, and Never stops them too.",
    modes: { auto: "Auto", ask: "Ask", never: "Never" },
    modesLegend: (group) => `${group}: Auto, Ask or Never`,
    groups: {
      printer: { label: "Printer and scanner", example: pc ? "resume a printer, cancel stuck jobs, restart printing" : "resume a printer, cancel stuck jobs, reconnect a printer that moved, restart scanning" },
      network: { label: "Wi-Fi and network", example: "renew the address, change DNS" },
      power: { label: "Battery and power", example: pc ? "change the power mode, set the battery's charge limit" : "turn Low Power Mode on or off" },
      cleanup: { label: "Cleanup", example: "move junk to a holding folder" },
      apps: pc
        ? { label: "Apps and startup apps", example: "close an app, turn off an app that starts when you sign in" }
        : { label: "Apps and login items", example: "quit, reopen or remove an app, turn a login item off, clear Zoom's temporary files, block websites' pop-up messages" },
      devices: { label: "Sound, Bluetooth and camera", example: "unmute, change the volume, restart the sound, Bluetooth or the camera" },
      system: { label: "Disk repair", example: "repair a plugged-in drive (it always asks first, unless you choose Never)" },
      settings: { label: `Other ${device} settings`, example: pc ? "dark mode, the taskbar, when the screen turns off" : "dark mode, the Dock, when the screen turns off" },
    },
    account: {
      notConnected: "Your account is not connected yet.",
      signedInAs: "Signed in as",
      signOut: "Sign out",
      deleteAccount: "Delete my account…",
      deleteWarning: (apple) =>
        `This deletes your account, your devices and your problem records on the server, and the history and alias map on this ${device}`
        + (apple === true ? ", and ends Tovelo's connection to your Apple Account" : "")
        + ". It cannot be undone."
        + (apple === null ? " If you signed in with Apple, it also ends Tovelo's connection to your Apple Account." : ""),
      keep: "Keep my account",
      deleteAll: "Yes, delete everything",
    },
    ways: {
      title: "Ways to sign in", notLoaded: "The ways to sign in could not be loaded right now.",
      emailCode: "Email code", hideMyEmailApple: "Hide My Email (Apple)", hideMyEmail: "Hide My Email",
      codesReach: "Codes go to this address.", codesCantReach: "Codes can't reach this address yet",
      noEmail: "No email address", keepIt: "Keep it", add: (provider) => `Add ${provider}`,
    },
    privacy: {
      lead: `What leaves your ${device}, and what never does.`,
      items: [
        { bold: "Sent to the Tovelo server:", rest: ` what you type, short results of the checks it runs (never raw command output), and a device summary: the ${device} model, the macOS version, memory, and the last health scan.` },
        { bold: "Replaced by aliases first:", rest: ` your username and home folder, the computer's name, the serial number, MAC addresses and the names of the Wi-Fi networks saved on this ${device} or found by its checks. The map from aliases to the real names stays on this ${device}, in the app's own database.` },
        { bold: "Screenshots", rest: " are sent only when you add one, and the app says so." },
        { bold: "Nothing is sent", rest: ` while you are signed out. Your history of checks and changes, undo data and settings never leave this ${device}.` },
      ],
      policyTitle: (title, version) => `${title} (version ${version})`,
    },
    history: {
      conversations: "Conversations",
      conversationsLead: "Open one to read it again, or to carry on where you left off.",
      conversation: "Conversation",
      checksAndChanges: "Checks and changes",
      lead: "Every check and change, newest first. Changes can be undone here for 30 days.",
      empty: "Nothing yet. Checks and fixes show up here.",
      check: " · check",
      undoFailed: "This change could not be undone.",
      outcomes: { ok: "Done", undone: "Undone", denied: "You said no", error: "Didn't work", timeout: "Took too long" },
      statuses: { fixed: "Fixed", not_fixed: "Not fixed", refused: "Ended", ended: "Ended" },
      undid: (title) => `Undid: ${title.toLocaleLowerCase("en-US")}`,
      unfinished: "Unfinished",
    },
    thisMac: {
      lead: `What Tovelo found when it last checked this ${device}. It goes with each problem you describe, so the AI knows the ${device} it is helping with.`,
      unavailable: `Checking this ${device} is not available in this version yet.`,
      checking: `Checking your ${device}…`,
      checkAgain: "Check again",
      lastFailed: (error) => `The last check did not finish: ${error}`,
      openAtLogin: `Open Tovelo when this ${device} starts`,
      keepWatch: `Keep an eye on this ${device}`,
      keepWatchNote: "Tovelo checks the disk, the battery and busy apps every few hours, and shows a card when something needs you. Nothing is sent while it watches.",
      onOrOff: (title) => `${title}: On or Off`,
      waitsIn: pc
        ? "It waits by the clock at the bottom of the screen, ready when something goes wrong."
        : "It waits in the menu bar at the top of the screen, ready when something goes wrong.",
      notInstalled: pc
        ? "This works once Tovelo is installed from tovelo.app."
        : "This works once Tovelo is in your Applications folder.",
    },
    language: {
      title: "Language",
      note: "The AI answers in the language you write in.",
      automatic: (name) => `Automatic (${name})`,
    },
    updates: {
      lead: "Tovelo looks for a new version each time it starts. Updates come only from Tovelo, and each is checked before it is installed.",
      newest: "This is the newest version.",
      available: (version) => `Version ${version} is available`,
      details: "Details",
      screens: (active, pending) =>
        "Screens: " + (active === null ? "built into this version" : `package ${active}`)
        + (pending ? ` · package ${pending} is downloaded and will be used after the next restart` : "")
        + ". New screens arrive on their own; the app checks a few times a day.",
      functions: (version, count, downloaded, pending, refused) =>
        `Functions: catalog ${version} (${count} functions, ` + (downloaded ? "downloaded from the server" : "built into this version") + ")"
        + (pending ? ` · catalog ${pending} is downloaded and will be used after the next restart` : "")
        + (refused ? ` · catalog ${refused} needs a newer app` : "")
        + ". New functions arrive on their own when the server has them.",
      check: "Check for updates",
      install: "Install and restart",
      installing: "Installing…",
    },
  };
};

const german: SettingsBuilder = (platform) => {
  const pc = platform === "windows";
  const device = deviceName(platform, { mac: "Mac", windows: "PC", linux: "Computer" });
  return {
    title: "Einstellungen",
    sectionsLabel: "Bereiche der Einstellungen",
    sections: {
      permissions: "Berechtigungen", account: "Konto", privacy: "Datenschutz", history: "Verlauf",
      "this-mac": `Dieser ${device}`, helper: "Helfer", updates: "Updates",
    },
    permissionsLead: "Was Tovelo tut, wenn es etwas ändern möchte. Prüfungen lesen nur Informationen und fragen nie. Riskante Reparaturen (Datenverlust, ein Neustart, verlorene Passwörter) fragen immer, auch bei Automatisch, und Nie stoppt auch sie.",
    modes: { auto: "Automatisch", ask: "Fragen", never: "Nie" },
    modesLegend: (group) => `${group}: Automatisch, Fragen oder Nie`,
    groups: {
      printer: { label: "Drucker und Scanner", example: pc ? "Drucker fortsetzen, hängende Aufträge abbrechen, Drucken neu starten" : "Drucker fortsetzen, hängende Aufträge abbrechen, umgezogenen Drucker neu verbinden, Scannen neu starten" },
      network: { label: "WLAN und Netzwerk", example: "Adresse erneuern, DNS ändern" },
      power: { label: "Batterie und Energie", example: pc ? "Energiemodus ändern, Ladegrenze der Batterie setzen" : "Stromsparmodus ein- oder ausschalten" },
      cleanup: { label: "Aufräumen", example: "Überflüssiges in einen Sammelordner verschieben" },
      apps: pc
        ? { label: "Apps und Autostart-Apps", example: "eine App schließen, eine App abschalten, die beim Anmelden startet" }
        : { label: "Apps und Anmeldeobjekte", example: "eine App beenden, neu öffnen oder entfernen, ein Anmeldeobjekt abschalten, temporäre Dateien von Zoom löschen, Pop-up-Mitteilungen von Websites blockieren" },
      devices: { label: "Ton, Bluetooth und Kamera", example: "Stummschaltung aufheben, Lautstärke ändern, Ton, Bluetooth oder Kamera neu starten" },
      system: { label: "Festplattenreparatur", example: "ein angeschlossenes Laufwerk reparieren (fragt immer vorher, außer du wählst Nie)" },
      settings: { label: `Andere ${device}-Einstellungen`, example: pc ? "dunkler Modus, die Taskleiste, wann der Bildschirm ausgeht" : "dunkler Modus, das Dock, wann der Bildschirm ausgeht" },
    },
    account: {
      notConnected: "Dein Konto ist noch nicht verbunden.",
      signedInAs: "Angemeldet als",
      signOut: "Abmelden",
      deleteAccount: "Mein Konto löschen…",
      deleteWarning: (apple) =>
        `Damit werden dein Konto, deine Geräte und deine Problemberichte auf dem Server gelöscht, dazu der Verlauf und die Alias-Tabelle auf diesem ${device}`
        + (apple === true ? ", und die Verbindung von Tovelo zu deinem Apple Account endet" : "")
        + ". Das lässt sich nicht rückgängig machen."
        + (apple === null ? " Falls du dich mit Apple angemeldet hast, endet auch die Verbindung von Tovelo zu deinem Apple Account." : ""),
      keep: "Konto behalten",
      deleteAll: "Ja, alles löschen",
    },
    ways: {
      title: "Anmeldewege", notLoaded: "Die Anmeldewege konnten gerade nicht geladen werden.",
      emailCode: "Code per E-Mail", hideMyEmailApple: "E-Mail-Adresse verbergen (Apple)", hideMyEmail: "E-Mail-Adresse verbergen",
      codesReach: "Codes gehen an diese Adresse.", codesCantReach: "Codes erreichen diese Adresse noch nicht",
      noEmail: "Keine E-Mail-Adresse", keepIt: "Behalten", add: (provider) => `${provider} hinzufügen`,
    },
    privacy: {
      lead: `Was deinen ${device} verlässt und was nie.`,
      items: [
        { bold: "An den Tovelo-Server gesendet:", rest: ` was du eintippst, kurze Ergebnisse der Prüfungen (nie rohe Befehlsausgaben) und eine Gerätezusammenfassung: das ${device}-Modell, die macOS-Version, der Arbeitsspeicher und die letzte Gesundheitsprüfung.` },
        { bold: "Vorher durch Aliasse ersetzt:", rest: ` dein Benutzername und Benutzerordner, der Name des Computers, die Seriennummer, MAC-Adressen und die Namen der WLANs, die auf diesem ${device} gespeichert sind oder von seinen Prüfungen gefunden werden. Die Zuordnung der Aliasse zu den echten Namen bleibt auf diesem ${device}, in der eigenen Datenbank der App.` },
        { bold: "Bildschirmfotos", rest: " werden nur gesendet, wenn du eines hinzufügst, und die App sagt es dir." },
        { bold: "Nichts wird gesendet,", rest: ` solange du abgemeldet bist. Dein Verlauf der Prüfungen und Änderungen, Daten zum Rückgängigmachen und Einstellungen verlassen diesen ${device} nie.` },
      ],
      policyTitle: (title, version) => `${title} (Version ${version})`,
    },
    history: {
      conversations: "Gespräche",
      conversationsLead: "Öffne eines, um es noch einmal zu lesen oder dort weiterzumachen, wo du aufgehört hast.",
      conversation: "Gespräch",
      checksAndChanges: "Prüfungen und Änderungen",
      lead: "Jede Prüfung und Änderung, die neueste zuerst. Änderungen lassen sich hier 30 Tage lang rückgängig machen.",
      empty: "Noch nichts. Prüfungen und Reparaturen erscheinen hier.",
      check: " · Prüfung",
      undoFailed: "Diese Änderung konnte nicht rückgängig gemacht werden.",
      outcomes: { ok: "Erledigt", undone: "Rückgängig gemacht", denied: "Du hast Nein gesagt", error: "Hat nicht geklappt", timeout: "Hat zu lange gedauert" },
      statuses: { fixed: "Behoben", not_fixed: "Nicht behoben", refused: "Beendet", ended: "Beendet" },
      undid: (title) => `Rückgängig: ${title.toLocaleLowerCase("de-DE")}`,
      unfinished: "Nicht abgeschlossen",
    },
    thisMac: {
      lead: `Was Tovelo bei der letzten Prüfung dieses ${device}s gefunden hat. Es geht mit jedem Problem mit, das du beschreibst, damit die KI weiß, bei welchem ${device} sie hilft.`,
      unavailable: `Die Prüfung dieses ${device}s gibt es in dieser Version noch nicht.`,
      checking: `Dein ${device} wird geprüft…`,
      checkAgain: "Erneut prüfen",
      lastFailed: (error) => `Die letzte Prüfung wurde nicht fertig: ${error}`,
      openAtLogin: `Tovelo beim Start dieses ${device}s öffnen`,
      keepWatch: `Diesen ${device} im Blick behalten`,
      keepWatchNote: "Tovelo prüft alle paar Stunden die Festplatte, die Batterie und ausgelastete Apps und zeigt eine Karte, wenn etwas dich braucht. Dabei wird nichts gesendet.",
      onOrOff: (title) => `${title}: Ein oder Aus`,
      waitsIn: pc
        ? "Es wartet neben der Uhr unten am Bildschirm, bereit, wenn etwas schiefgeht."
        : "Es wartet in der Menüleiste oben am Bildschirm, bereit, wenn etwas schiefgeht.",
      notInstalled: pc
        ? "Das funktioniert, sobald Tovelo von tovelo.app installiert ist."
        : "Das funktioniert, sobald Tovelo in deinem Ordner „Programme“ liegt.",
    },
    language: {
      title: "Sprache",
      note: "Die KI antwortet in der Sprache, in der du schreibst.",
      automatic: (name) => `Automatisch (${name})`,
    },
    updates: {
      lead: "Tovelo sucht bei jedem Start nach einer neuen Version. Updates kommen nur von Tovelo, und jedes wird vor der Installation geprüft.",
      newest: "Das ist die neueste Version.",
      available: (version) => `Version ${version} ist verfügbar`,
      details: "Details",
      screens: (active, pending) =>
        "Bildschirme: " + (active === null ? "in diese Version eingebaut" : `Paket ${active}`)
        + (pending ? ` · Paket ${pending} ist geladen und wird nach dem nächsten Neustart verwendet` : "")
        + ". Neue Bildschirme kommen von selbst; die App sieht ein paarmal am Tag nach.",
      functions: (version, count, downloaded, pending, refused) =>
        `Funktionen: Katalog ${version} (${count} Funktionen, ` + (downloaded ? "vom Server geladen" : "in diese Version eingebaut") + ")"
        + (pending ? ` · Katalog ${pending} ist geladen und wird nach dem nächsten Neustart verwendet` : "")
        + (refused ? ` · Katalog ${refused} braucht eine neuere App` : "")
        + ". Neue Funktionen kommen von selbst, wenn der Server sie hat.",
      check: "Nach Updates suchen",
      install: "Installieren und neu starten",
      installing: "Wird installiert…",
    },
  };
};

const french: SettingsBuilder = (platform) => {
  const pc = platform === "windows";
  const device = deviceName(platform, { mac: "Mac", windows: "PC", linux: "ordinateur" });
  return {
    title: "Réglages",
    sectionsLabel: "Sections des réglages",
    sections: {
      permissions: "Autorisations", account: "Compte", privacy: "Confidentialité", history: "Historique",
      "this-mac": `Ce ${device}`, helper: "Assistant", updates: "Mises à jour",
    },
    permissionsLead: "Ce que fait Tovelo quand il veut modifier quelque chose. Les vérifications ne font que lire des informations et ne demandent jamais. Les corrections risquées (perte de données, redémarrage, mots de passe perdus) demandent toujours, même en Auto, et Jamais les arrête aussi.",
    modes: { auto: "Auto", ask: "Demander", never: "Jamais" },
    modesLegend: (group) => `${group} : Auto, Demander ou Jamais`,
    groups: {
      printer: { label: "Imprimante et scanner", example: pc ? "relancer une imprimante, annuler les travaux bloqués, redémarrer l'impression" : "relancer une imprimante, annuler les travaux bloqués, reconnecter une imprimante déplacée, redémarrer la numérisation" },
      network: { label: "Wi-Fi et réseau", example: "renouveler l'adresse, changer le DNS" },
      power: { label: "Batterie et énergie", example: pc ? "changer le mode d'alimentation, fixer la limite de charge de la batterie" : "activer ou désactiver le mode Économie d'énergie" },
      cleanup: { label: "Nettoyage", example: "déplacer les fichiers inutiles dans un dossier d'attente" },
      apps: pc
        ? { label: "Apps et apps de démarrage", example: "fermer une app, désactiver une app qui démarre à l'ouverture de session" }
        : { label: "Apps et ouverture", example: "quitter, rouvrir ou supprimer une app, désactiver un élément d'ouverture, effacer les fichiers temporaires de Zoom, bloquer les notifications des sites web" },
      devices: { label: "Son, Bluetooth et caméra", example: "réactiver le son, changer le volume, redémarrer le son, le Bluetooth ou la caméra" },
      system: { label: "Réparation de disque", example: "réparer un disque branché (il demande toujours d'abord, sauf si vous choisissez Jamais)" },
      settings: { label: `Autres réglages du ${device}`, example: pc ? "mode sombre, la barre des tâches, quand l'écran s'éteint" : "mode sombre, le Dock, quand l'écran s'éteint" },
    },
    account: {
      notConnected: "Votre compte n'est pas encore connecté.",
      signedInAs: "Connecté en tant que",
      signOut: "Se déconnecter",
      deleteAccount: "Supprimer mon compte…",
      deleteWarning: (apple) =>
        `Cela supprime votre compte, vos appareils et vos dossiers de problèmes sur le serveur, ainsi que l'historique et la table des alias sur ce ${device}`
        + (apple === true ? ", et met fin à la connexion de Tovelo à votre compte Apple" : "")
        + ". C'est irréversible."
        + (apple === null ? " Si vous vous êtes connecté avec Apple, cela met aussi fin à la connexion de Tovelo à votre compte Apple." : ""),
      keep: "Garder mon compte",
      deleteAll: "Oui, tout supprimer",
    },
    ways: {
      title: "Moyens de connexion", notLoaded: "Les moyens de connexion n'ont pas pu être chargés pour l'instant.",
      emailCode: "Code par e-mail", hideMyEmailApple: "Masquer mon adresse e-mail (Apple)", hideMyEmail: "Masquer mon adresse e-mail",
      codesReach: "Les codes arrivent à cette adresse.", codesCantReach: "Les codes n'arrivent pas encore à cette adresse",
      noEmail: "Pas d'adresse e-mail", keepIt: "Le garder", add: (provider) => `Ajouter ${provider}`,
    },
    privacy: {
      lead: `Ce qui quitte votre ${device}, et ce qui ne le quitte jamais.`,
      items: [
        { bold: "Envoyé au serveur de Tovelo :", rest: ` ce que vous tapez, de courts résultats des vérifications (jamais la sortie brute des commandes) et un résumé de l'appareil : le modèle du ${device}, la version de macOS, la mémoire et le dernier bilan de santé.` },
        { bold: "Remplacé d'abord par des alias :", rest: ` votre nom d'utilisateur et votre dossier personnel, le nom de l'ordinateur, le numéro de série, les adresses MAC et les noms des réseaux Wi-Fi enregistrés sur ce ${device} ou trouvés par ses vérifications. La correspondance entre alias et vrais noms reste sur ce ${device}, dans la base de données de l'app.` },
        { bold: "Les captures d'écran", rest: " ne sont envoyées que si vous en ajoutez une, et l'app vous le dit." },
        { bold: "Rien n'est envoyé", rest: ` tant que vous êtes déconnecté. Votre historique des vérifications et des modifications, les données d'annulation et les réglages ne quittent jamais ce ${device}.` },
      ],
      policyTitle: (title, version) => `${title} (version ${version})`,
    },
    history: {
      conversations: "Conversations",
      conversationsLead: "Ouvrez-en une pour la relire ou reprendre là où vous en étiez.",
      conversation: "Conversation",
      checksAndChanges: "Vérifications et modifications",
      lead: "Chaque vérification et modification, la plus récente d'abord. Les modifications peuvent être annulées ici pendant 30 jours.",
      empty: "Rien pour l'instant. Les vérifications et corrections apparaissent ici.",
      check: " · vérification",
      undoFailed: "Cette modification n'a pas pu être annulée.",
      outcomes: { ok: "Fait", undone: "Annulé", denied: "Vous avez refusé", error: "N'a pas marché", timeout: "Trop long" },
      statuses: { fixed: "Résolu", not_fixed: "Non résolu", refused: "Terminé", ended: "Terminé" },
      undid: (title) => `Annulé : ${title.toLocaleLowerCase("fr-FR")}`,
      unfinished: "Inachevé",
    },
    thisMac: {
      lead: `Ce que Tovelo a trouvé lors de la dernière vérification de ce ${device}. Ces informations accompagnent chaque problème que vous décrivez, pour que l'IA connaisse le ${device} qu'elle aide.`,
      unavailable: `La vérification de ce ${device} n'est pas encore disponible dans cette version.`,
      checking: `Vérification de votre ${device}…`,
      checkAgain: "Vérifier à nouveau",
      lastFailed: (error) => `La dernière vérification n'a pas abouti : ${error}`,
      openAtLogin: `Ouvrir Tovelo au démarrage de ce ${device}`,
      keepWatch: `Garder un œil sur ce ${device}`,
      keepWatchNote: "Tovelo vérifie le disque, la batterie et les apps occupées toutes les quelques heures, et affiche une carte quand quelque chose a besoin de vous. Rien n'est envoyé pendant cette surveillance.",
      onOrOff: (title) => `${title} : Activé ou Désactivé`,
      waitsIn: pc
        ? "Il attend près de l'horloge en bas de l'écran, prêt quand quelque chose ne va pas."
        : "Il attend dans la barre des menus en haut de l'écran, prêt quand quelque chose ne va pas.",
      notInstalled: pc
        ? "Cela fonctionne une fois Tovelo installé depuis tovelo.app."
        : "Cela fonctionne une fois Tovelo placé dans votre dossier Applications.",
    },
    language: {
      title: "Langue",
      note: "L'IA répond dans la langue dans laquelle vous écrivez.",
      automatic: (name) => `Automatique (${name})`,
    },
    updates: {
      lead: "Tovelo cherche une nouvelle version à chaque démarrage. Les mises à jour viennent uniquement de Tovelo, et chacune est vérifiée avant d'être installée.",
      newest: "C'est la version la plus récente.",
      available: (version) => `La version ${version} est disponible`,
      details: "Détails",
      screens: (active, pending) =>
        "Écrans : " + (active === null ? "intégrés à cette version" : `paquet ${active}`)
        + (pending ? ` · le paquet ${pending} est téléchargé et sera utilisé après le prochain redémarrage` : "")
        + ". Les nouveaux écrans arrivent tout seuls ; l'app vérifie plusieurs fois par jour.",
      functions: (version, count, downloaded, pending, refused) =>
        `Fonctions : catalogue ${version} (${count} fonctions, ` + (downloaded ? "téléchargé depuis le serveur" : "intégré à cette version") + ")"
        + (pending ? ` · le catalogue ${pending} est téléchargé et sera utilisé après le prochain redémarrage` : "")
        + (refused ? ` · le catalogue ${refused} exige une app plus récente` : "")
        + ". Les nouvelles fonctions arrivent toutes seules quand le serveur les a.",
      check: "Rechercher des mises à jour",
      install: "Installer et redémarrer",
      installing: "Installation…",
    },
  };
};

const spanish: SettingsBuilder = (platform) => {
  const pc = platform === "windows";
  const device = deviceName(platform, { mac: "Mac", windows: "equipo", linux: "equipo" });
  return {
    title: "Ajustes",
    sectionsLabel: "Secciones de los ajustes",
    sections: {
      permissions: "Permisos", account: "Cuenta", privacy: "Privacidad", history: "Historial",
      "this-mac": `Este ${device}`, helper: "Asistente", updates: "Actualizaciones",
    },
    permissionsLead: "Lo que hace Tovelo cuando quiere cambiar algo. Las comprobaciones solo leen información y nunca preguntan. Los arreglos arriesgados (pérdida de datos, un reinicio, contraseñas perdidas) siempre preguntan, incluso en Auto, y Nunca también los detiene.",
    modes: { auto: "Auto", ask: "Preguntar", never: "Nunca" },
    modesLegend: (group) => `${group}: Auto, Preguntar o Nunca`,
    groups: {
      printer: { label: "Impresora y escáner", example: pc ? "reanudar una impresora, cancelar trabajos atascados, reiniciar la impresión" : "reanudar una impresora, cancelar trabajos atascados, reconectar una impresora que cambió de sitio, reiniciar el escaneo" },
      network: { label: "Wi-Fi y red", example: "renovar la dirección, cambiar el DNS" },
      power: { label: "Batería y energía", example: pc ? "cambiar el modo de energía, fijar el límite de carga de la batería" : "activar o desactivar el modo de bajo consumo" },
      cleanup: { label: "Limpieza", example: "mover archivos basura a una carpeta de espera" },
      apps: pc
        ? { label: "Apps y apps de inicio", example: "cerrar una app, desactivar una app que arranca al iniciar sesión" }
        : { label: "Apps e ítems de inicio", example: "salir de una app, volver a abrirla o eliminarla, desactivar un ítem de inicio, borrar los archivos temporales de Zoom, bloquear las notificaciones de sitios web" },
      devices: { label: "Sonido, Bluetooth y cámara", example: "quitar el silencio, cambiar el volumen, reiniciar el sonido, el Bluetooth o la cámara" },
      system: { label: "Reparación de disco", example: "reparar un disco conectado (siempre pregunta antes, salvo que elijas Nunca)" },
      settings: { label: `Otros ajustes del ${device}`, example: pc ? "modo oscuro, la barra de tareas, cuándo se apaga la pantalla" : "modo oscuro, el Dock, cuándo se apaga la pantalla" },
    },
    account: {
      notConnected: "Tu cuenta aún no está conectada.",
      signedInAs: "Sesión iniciada como",
      signOut: "Cerrar sesión",
      deleteAccount: "Eliminar mi cuenta…",
      deleteWarning: (apple) =>
        `Esto elimina tu cuenta, tus dispositivos y tus registros de problemas en el servidor, y el historial y la tabla de alias de este ${device}`
        + (apple === true ? ", y termina la conexión de Tovelo con tu cuenta de Apple" : "")
        + ". No se puede deshacer."
        + (apple === null ? " Si iniciaste sesión con Apple, también termina la conexión de Tovelo con tu cuenta de Apple." : ""),
      keep: "Conservar mi cuenta",
      deleteAll: "Sí, eliminar todo",
    },
    ways: {
      title: "Formas de iniciar sesión", notLoaded: "Ahora mismo no se han podido cargar las formas de iniciar sesión.",
      emailCode: "Código por correo", hideMyEmailApple: "Ocultar mi correo (Apple)", hideMyEmail: "Ocultar mi correo",
      codesReach: "Los códigos llegan a esta dirección.", codesCantReach: "Los códigos aún no llegan a esta dirección",
      noEmail: "Sin dirección de correo", keepIt: "Conservarla", add: (provider) => `Añadir ${provider}`,
    },
    privacy: {
      lead: `Lo que sale de tu ${device} y lo que nunca sale.`,
      items: [
        { bold: "Se envía al servidor de Tovelo:", rest: ` lo que escribes, resultados breves de las comprobaciones (nunca la salida sin procesar de los comandos) y un resumen del dispositivo: el modelo del ${device}, la versión de macOS, la memoria y la última revisión de salud.` },
        { bold: "Se sustituye antes por alias:", rest: ` tu nombre de usuario y tu carpeta personal, el nombre del ordenador, el número de serie, las direcciones MAC y los nombres de las redes Wi-Fi guardadas en este ${device} o encontradas por sus comprobaciones. La tabla de alias y nombres reales se queda en este ${device}, en la base de datos de la app.` },
        { bold: "Las capturas de pantalla", rest: " solo se envían cuando añades una, y la app te lo dice." },
        { bold: "No se envía nada", rest: ` mientras no hayas iniciado sesión. Tu historial de comprobaciones y cambios, los datos para deshacer y los ajustes nunca salen de este ${device}.` },
      ],
      policyTitle: (title, version) => `${title} (versión ${version})`,
    },
    history: {
      conversations: "Conversaciones",
      conversationsLead: "Abre una para volver a leerla o para seguir donde lo dejaste.",
      conversation: "Conversación",
      checksAndChanges: "Comprobaciones y cambios",
      lead: "Cada comprobación y cambio, lo más reciente primero. Los cambios se pueden deshacer aquí durante 30 días.",
      empty: "Todavía nada. Las comprobaciones y los arreglos aparecen aquí.",
      check: " · comprobación",
      undoFailed: "No se ha podido deshacer este cambio.",
      outcomes: { ok: "Hecho", undone: "Deshecho", denied: "Dijiste que no", error: "No funcionó", timeout: "Tardó demasiado" },
      statuses: { fixed: "Resuelto", not_fixed: "Sin resolver", refused: "Terminado", ended: "Terminado" },
      undid: (title) => `Deshecho: ${title.toLocaleLowerCase("es-ES")}`,
      unfinished: "Sin terminar",
    },
    thisMac: {
      lead: `Lo que Tovelo encontró la última vez que revisó este ${device}. Acompaña a cada problema que describes, para que la IA sepa con qué ${device} está ayudando.`,
      unavailable: `La revisión de este ${device} aún no está disponible en esta versión.`,
      checking: `Revisando tu ${device}…`,
      checkAgain: "Revisar de nuevo",
      lastFailed: (error) => `La última revisión no terminó: ${error}`,
      openAtLogin: `Abrir Tovelo al arrancar este ${device}`,
      keepWatch: `Vigilar este ${device}`,
      keepWatchNote: "Tovelo revisa el disco, la batería y las apps ocupadas cada pocas horas y muestra una tarjeta cuando algo te necesita. No se envía nada mientras vigila.",
      onOrOff: (title) => `${title}: Activado o Desactivado`,
      waitsIn: pc
        ? "Espera junto al reloj en la parte inferior de la pantalla, listo para cuando algo falle."
        : "Espera en la barra de menús en la parte superior de la pantalla, listo para cuando algo falle.",
      notInstalled: pc
        ? "Esto funciona cuando Tovelo está instalado desde tovelo.app."
        : "Esto funciona cuando Tovelo está en tu carpeta Aplicaciones.",
    },
    language: {
      title: "Idioma",
      note: "La IA responde en el idioma en que escribes.",
      automatic: (name) => `Automático (${name})`,
    },
    updates: {
      lead: "Tovelo busca una versión nueva cada vez que se inicia. Las actualizaciones vienen solo de Tovelo, y cada una se comprueba antes de instalarse.",
      newest: "Esta es la versión más reciente.",
      available: (version) => `La versión ${version} está disponible`,
      details: "Detalles",
      screens: (active, pending) =>
        "Pantallas: " + (active === null ? "integradas en esta versión" : `paquete ${active}`)
        + (pending ? ` · el paquete ${pending} está descargado y se usará tras el próximo reinicio` : "")
        + ". Las pantallas nuevas llegan solas; la app lo comprueba varias veces al día.",
      functions: (version, count, downloaded, pending, refused) =>
        `Funciones: catálogo ${version} (${count} funciones, ` + (downloaded ? "descargado del servidor" : "integrado en esta versión") + ")"
        + (pending ? ` · el catálogo ${pending} está descargado y se usará tras el próximo reinicio` : "")
        + (refused ? ` · el catálogo ${refused} necesita una app más reciente` : "")
        + ". Las funciones nuevas llegan solas cuando el servidor las tiene.",
      check: "Buscar actualizaciones",
      install: "Instalar y reiniciar",
      installing: "Instalando…",
    },
  };
};

const italian: SettingsBuilder = (platform) => {
  const pc = platform === "windows";
  const device = deviceName(platform, { mac: "Mac", windows: "PC", linux: "computer" });
  return {
    title: "Impostazioni",
    sectionsLabel: "Sezioni delle impostazioni",
    sections: {
      permissions: "Permessi", account: "Account", privacy: "Privacy", history: "Cronologia",
      "this-mac": `Questo ${device}`, helper: "Assistente", updates: "Aggiornamenti",
    },
    permissionsLead: "Cosa fa Tovelo quando vuole cambiare qualcosa. I controlli leggono solo informazioni e non chiedono mai. Le correzioni rischiose (perdita di dati, un riavvio, password perse) chiedono sempre, anche su Auto, e Mai le blocca.",
    modes: { auto: "Auto", ask: "Chiedi", never: "Mai" },
    modesLegend: (group) => `${group}: Auto, Chiedi o Mai`,
    groups: {
      printer: { label: "Stampante e scanner", example: pc ? "riprendere una stampante, annullare lavori bloccati, riavviare la stampa" : "riprendere una stampante, annullare lavori bloccati, ricollegare una stampante spostata, riavviare la scansione" },
      network: { label: "Wi-Fi e rete", example: "rinnovare l'indirizzo, cambiare il DNS" },
      power: { label: "Batteria e alimentazione", example: pc ? "cambiare la modalità di alimentazione, impostare il limite di carica della batteria" : "attivare o disattivare la modalità Risparmio energetico" },
      cleanup: { label: "Pulizia", example: "spostare i file inutili in una cartella di attesa" },
      apps: pc
        ? { label: "App e app all'avvio", example: "chiudere un'app, disattivare un'app che si avvia all'accesso" }
        : { label: "App ed elementi login", example: "chiudere, riaprire o rimuovere un'app, disattivare un elemento login, cancellare i file temporanei di Zoom, bloccare le notifiche dei siti web" },
      devices: { label: "Audio, Bluetooth e fotocamera", example: "riattivare l'audio, cambiare il volume, riavviare l'audio, il Bluetooth o la fotocamera" },
      system: { label: "Riparazione disco", example: "riparare un'unità collegata (chiede sempre prima, a meno che tu scelga Mai)" },
      settings: { label: `Altre impostazioni del ${device}`, example: pc ? "modalità scura, la barra delle applicazioni, quando si spegne lo schermo" : "modalità scura, il Dock, quando si spegne lo schermo" },
    },
    account: {
      notConnected: "Il tuo account non è ancora collegato.",
      signedInAs: "Accesso come",
      signOut: "Esci",
      deleteAccount: "Elimina il mio account…",
      deleteWarning: (apple) =>
        `Questo elimina il tuo account, i tuoi dispositivi e i tuoi registri dei problemi sul server, oltre alla cronologia e alla tabella degli alias su questo ${device}`
        + (apple === true ? ", e chiude il collegamento di Tovelo al tuo Apple Account" : "")
        + ". Non si può annullare."
        + (apple === null ? " Se hai effettuato l'accesso con Apple, chiude anche il collegamento di Tovelo al tuo Apple Account." : ""),
      keep: "Tieni il mio account",
      deleteAll: "Sì, elimina tutto",
    },
    ways: {
      title: "Modi di accesso", notLoaded: "Non è stato possibile caricare ora i modi di accesso.",
      emailCode: "Codice via email", hideMyEmailApple: "Nascondi la mia email (Apple)", hideMyEmail: "Nascondi la mia email",
      codesReach: "I codici arrivano a questo indirizzo.", codesCantReach: "I codici non raggiungono ancora questo indirizzo",
      noEmail: "Nessun indirizzo email", keepIt: "Tienilo", add: (provider) => `Aggiungi ${provider}`,
    },
    privacy: {
      lead: `Cosa lascia il tuo ${device} e cosa non lo lascia mai.`,
      items: [
        { bold: "Inviato al server di Tovelo:", rest: ` ciò che scrivi, brevi risultati dei controlli (mai l'output grezzo dei comandi) e un riepilogo del dispositivo: il modello del ${device}, la versione di macOS, la memoria e l'ultimo controllo di salute.` },
        { bold: "Prima sostituito da alias:", rest: ` il tuo nome utente e la tua cartella Inizio, il nome del computer, il numero di serie, gli indirizzi MAC e i nomi delle reti Wi-Fi salvate su questo ${device} o trovate dai suoi controlli. La tabella tra alias e nomi reali resta su questo ${device}, nel database dell'app.` },
        { bold: "Le istantanee dello schermo", rest: " vengono inviate solo quando ne aggiungi una, e l'app te lo dice." },
        { bold: "Non viene inviato nulla", rest: ` finché non hai effettuato l'accesso. La cronologia di controlli e modifiche, i dati per annullare e le impostazioni non lasciano mai questo ${device}.` },
      ],
      policyTitle: (title, version) => `${title} (versione ${version})`,
    },
    history: {
      conversations: "Conversazioni",
      conversationsLead: "Aprine una per rileggerla o per riprendere da dove avevi lasciato.",
      conversation: "Conversazione",
      checksAndChanges: "Controlli e modifiche",
      lead: "Ogni controllo e modifica, dal più recente. Le modifiche si possono annullare qui per 30 giorni.",
      empty: "Ancora niente. Controlli e correzioni compaiono qui.",
      check: " · controllo",
      undoFailed: "Non è stato possibile annullare questa modifica.",
      outcomes: { ok: "Fatto", undone: "Annullato", denied: "Hai detto di no", error: "Non ha funzionato", timeout: "Troppo lento" },
      statuses: { fixed: "Risolto", not_fixed: "Non risolto", refused: "Concluso", ended: "Concluso" },
      undid: (title) => `Annullato: ${title.toLocaleLowerCase("it-IT")}`,
      unfinished: "Non concluso",
    },
    thisMac: {
      lead: `Cosa ha trovato Tovelo l'ultima volta che ha controllato questo ${device}. Accompagna ogni problema che descrivi, così l'IA sa quale ${device} sta aiutando.`,
      unavailable: `Il controllo di questo ${device} non è ancora disponibile in questa versione.`,
      checking: `Controllo del ${device} in corso…`,
      checkAgain: "Controlla di nuovo",
      lastFailed: (error) => `L'ultimo controllo non è terminato: ${error}`,
      openAtLogin: `Apri Tovelo all'avvio di questo ${device}`,
      keepWatch: `Tieni d'occhio questo ${device}`,
      keepWatchNote: "Tovelo controlla il disco, la batteria e le app impegnate ogni poche ore e mostra una scheda quando qualcosa ha bisogno di te. Durante la sorveglianza non viene inviato nulla.",
      onOrOff: (title) => `${title}: Attivo o Disattivo`,
      waitsIn: pc
        ? "Aspetta vicino all'orologio in basso sullo schermo, pronto quando qualcosa non va."
        : "Aspetta nella barra dei menu in alto sullo schermo, pronto quando qualcosa non va.",
      notInstalled: pc
        ? "Funziona quando Tovelo è installato da tovelo.app."
        : "Funziona quando Tovelo si trova nella cartella Applicazioni.",
    },
    language: {
      title: "Lingua",
      note: "L'IA risponde nella lingua in cui scrivi.",
      automatic: (name) => `Automatica (${name})`,
    },
    updates: {
      lead: "Tovelo cerca una nuova versione a ogni avvio. Gli aggiornamenti arrivano solo da Tovelo, e ognuno viene verificato prima dell'installazione.",
      newest: "Questa è la versione più recente.",
      available: (version) => `È disponibile la versione ${version}`,
      details: "Dettagli",
      screens: (active, pending) =>
        "Schermate: " + (active === null ? "integrate in questa versione" : `pacchetto ${active}`)
        + (pending ? ` · il pacchetto ${pending} è scaricato e verrà usato dopo il prossimo riavvio` : "")
        + ". Le nuove schermate arrivano da sole; l'app controlla alcune volte al giorno.",
      functions: (version, count, downloaded, pending, refused) =>
        `Funzioni: catalogo ${version} (${count} funzioni, ` + (downloaded ? "scaricato dal server" : "integrato in questa versione") + ")"
        + (pending ? ` · il catalogo ${pending} è scaricato e verrà usato dopo il prossimo riavvio` : "")
        + (refused ? ` · il catalogo ${refused} richiede un'app più recente` : "")
        + ". Le nuove funzioni arrivano da sole quando il server le ha.",
      check: "Cerca aggiornamenti",
      install: "Installa e riavvia",
      installing: "Installazione…",
    },
  };
};

const portuguese: SettingsBuilder = (platform) => {
  const pc = platform === "windows";
  const device = deviceName(platform, { mac: "Mac", windows: "PC", linux: "computador" });
  return {
    title: "Ajustes",
    sectionsLabel: "Seções dos ajustes",
    sections: {
      permissions: "Permissões", account: "Conta", privacy: "Privacidade", history: "Histórico",
      "this-mac": `Este ${device}`, helper: "Assistente", updates: "Atualizações",
    },
    permissionsLead: "O que o Tovelo faz quando quer mudar algo. As verificações só leem informações e nunca perguntam. Correções arriscadas (perda de dados, reinício, senhas perdidas) sempre perguntam, mesmo no Auto, e Nunca também as impede.",
    modes: { auto: "Auto", ask: "Perguntar", never: "Nunca" },
    modesLegend: (group) => `${group}: Auto, Perguntar ou Nunca`,
    groups: {
      printer: { label: "Impressora e scanner", example: pc ? "retomar uma impressora, cancelar trabalhos travados, reiniciar a impressão" : "retomar uma impressora, cancelar trabalhos travados, reconectar uma impressora que mudou de lugar, reiniciar a digitalização" },
      network: { label: "Wi-Fi e rede", example: "renovar o endereço, mudar o DNS" },
      power: { label: "Bateria e energia", example: pc ? "mudar o modo de energia, definir o limite de carga da bateria" : "ativar ou desativar o Modo de Pouca Energia" },
      cleanup: { label: "Limpeza", example: "mover arquivos inúteis para uma pasta de espera" },
      apps: pc
        ? { label: "Apps e apps de inicialização", example: "fechar um app, desativar um app que abre quando você entra" }
        : { label: "Apps e itens de início", example: "encerrar, reabrir ou remover um app, desativar um item de início, apagar os arquivos temporários do Zoom, bloquear as notificações de sites" },
      devices: { label: "Som, Bluetooth e câmera", example: "tirar do mudo, mudar o volume, reiniciar o som, o Bluetooth ou a câmera" },
      system: { label: "Reparo de disco", example: "reparar um disco conectado (sempre pergunta antes, a menos que você escolha Nunca)" },
      settings: { label: `Outros ajustes do ${device}`, example: pc ? "modo escuro, a barra de tarefas, quando a tela desliga" : "modo escuro, o Dock, quando a tela desliga" },
    },
    account: {
      notConnected: "Sua conta ainda não está conectada.",
      signedInAs: "Conectado como",
      signOut: "Sair",
      deleteAccount: "Apagar minha conta…",
      deleteWarning: (apple) =>
        `Isso apaga sua conta, seus dispositivos e seus registros de problemas no servidor, além do histórico e da tabela de apelidos neste ${device}`
        + (apple === true ? ", e encerra a conexão do Tovelo com sua Conta Apple" : "")
        + ". Não é possível desfazer."
        + (apple === null ? " Se você entrou com a Apple, isso também encerra a conexão do Tovelo com sua Conta Apple." : ""),
      keep: "Manter minha conta",
      deleteAll: "Sim, apagar tudo",
    },
    ways: {
      title: "Formas de entrar", notLoaded: "Não foi possível carregar as formas de entrar agora.",
      emailCode: "Código por e-mail", hideMyEmailApple: "Ocultar Meu E-mail (Apple)", hideMyEmail: "Ocultar Meu E-mail",
      codesReach: "Os códigos vão para este endereço.", codesCantReach: "Os códigos ainda não chegam a este endereço",
      noEmail: "Sem endereço de e-mail", keepIt: "Manter", add: (provider) => `Adicionar ${provider}`,
    },
    privacy: {
      lead: `O que sai do seu ${device} e o que nunca sai.`,
      items: [
        { bold: "Enviado ao servidor do Tovelo:", rest: ` o que você digita, resultados curtos das verificações (nunca a saída bruta dos comandos) e um resumo do dispositivo: o modelo do ${device}, a versão do macOS, a memória e a última verificação de saúde.` },
        { bold: "Substituído antes por apelidos:", rest: ` seu nome de usuário e sua pasta pessoal, o nome do computador, o número de série, os endereços MAC e os nomes das redes Wi-Fi salvas neste ${device} ou encontradas nas verificações. A tabela entre apelidos e nomes reais fica neste ${device}, no banco de dados do app.` },
        { bold: "Capturas de tela", rest: " só são enviadas quando você adiciona uma, e o app avisa." },
        { bold: "Nada é enviado", rest: ` enquanto você não estiver conectado. Seu histórico de verificações e mudanças, os dados para desfazer e os ajustes nunca saem deste ${device}.` },
      ],
      policyTitle: (title, version) => `${title} (versão ${version})`,
    },
    history: {
      conversations: "Conversas",
      conversationsLead: "Abra uma para ler de novo ou para continuar de onde parou.",
      conversation: "Conversa",
      checksAndChanges: "Verificações e mudanças",
      lead: "Cada verificação e mudança, a mais recente primeiro. As mudanças podem ser desfeitas aqui por 30 dias.",
      empty: "Nada ainda. Verificações e correções aparecem aqui.",
      check: " · verificação",
      undoFailed: "Não foi possível desfazer esta mudança.",
      outcomes: { ok: "Feito", undone: "Desfeito", denied: "Você disse não", error: "Não funcionou", timeout: "Demorou demais" },
      statuses: { fixed: "Resolvido", not_fixed: "Não resolvido", refused: "Encerrado", ended: "Encerrado" },
      undid: (title) => `Desfeito: ${title.toLocaleLowerCase("pt-BR")}`,
      unfinished: "Não concluído",
    },
    thisMac: {
      lead: `O que o Tovelo encontrou na última verificação deste ${device}. Isso acompanha cada problema que você descreve, para que a IA saiba com qual ${device} está ajudando.`,
      unavailable: `A verificação deste ${device} ainda não está disponível nesta versão.`,
      checking: `Verificando seu ${device}…`,
      checkAgain: "Verificar de novo",
      lastFailed: (error) => `A última verificação não terminou: ${error}`,
      openAtLogin: `Abrir o Tovelo quando este ${device} iniciar`,
      keepWatch: `Ficar de olho neste ${device}`,
      keepWatchNote: "O Tovelo verifica o disco, a bateria e os apps ocupados a cada poucas horas e mostra um cartão quando algo precisa de você. Nada é enviado enquanto ele observa.",
      onOrOff: (title) => `${title}: Ativado ou Desativado`,
      waitsIn: pc
        ? "Ele espera perto do relógio, na parte de baixo da tela, pronto para quando algo der errado."
        : "Ele espera na barra de menus, no alto da tela, pronto para quando algo der errado.",
      notInstalled: pc
        ? "Isso funciona quando o Tovelo estiver instalado a partir de tovelo.app."
        : "Isso funciona quando o Tovelo estiver na sua pasta Aplicativos.",
    },
    language: {
      title: "Idioma",
      note: "A IA responde no idioma em que você escreve.",
      automatic: (name) => `Automático (${name})`,
    },
    updates: {
      lead: "O Tovelo procura uma nova versão sempre que inicia. As atualizações vêm só do Tovelo, e cada uma é verificada antes de ser instalada.",
      newest: "Esta é a versão mais recente.",
      available: (version) => `A versão ${version} está disponível`,
      details: "Detalhes",
      screens: (active, pending) =>
        "Telas: " + (active === null ? "integradas a esta versão" : `pacote ${active}`)
        + (pending ? ` · o pacote ${pending} foi baixado e será usado após o próximo reinício` : "")
        + ". Telas novas chegam sozinhas; o app verifica algumas vezes por dia.",
      functions: (version, count, downloaded, pending, refused) =>
        `Funções: catálogo ${version} (${count} funções, ` + (downloaded ? "baixado do servidor" : "integrado a esta versão") + ")"
        + (pending ? ` · o catálogo ${pending} foi baixado e será usado após o próximo reinício` : "")
        + (refused ? ` · o catálogo ${refused} precisa de um app mais novo` : "")
        + ". Funções novas chegam sozinhas quando o servidor as tem.",
      check: "Procurar atualizações",
      install: "Instalar e reiniciar",
      installing: "Instalando…",
    },
  };
};

export const settingsWords = { en: english, de: german, fr: french, es: spanish, it: italian, pt: portuguese };
