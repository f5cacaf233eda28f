// The admin helper's words (Settings' Helper section and Home's permission card), in every language.
import type { Platform } from "../../lib/env";
import { deviceName } from "../shape";

export interface HelperWords {
  failed: string; almostDone: string; switchBefore: string; switchAfter: string; openSystemSettings: string;
  missingTitle: string; missingBody: string; allowTitle: string; allowBody: string; settingUp: string;
  allow: string; eyebrow: string; install: string; removeHelper: string;
  status: { ready: string; notAnswering: string; approval: string; notInstalled: string; missing: string; unsupported: string };
}

type HelperBuilder = (platform: Platform) => HelperWords;

const english: HelperBuilder = (platform) => {
  const device = deviceName(platform, { mac: "Mac", windows: "PC", linux: "computer" });
  return {
    failed: "That didn't work. Try again, or choose Not now.",
    almostDone: "Almost done",
    switchBefore: "In System Settings, turn on the switch",
    switchAfter: `next to Tovelo. Your ${device} may ask for your password.`,
    openSystemSettings: "Open System Settings",
    missingTitle: "Part of Tovelo is missing",
    missingBody: "Please download Tovelo again from tovelo.app and install it over this copy.",
    allowTitle: "Allow Tovelo to fix settings",
    allowBody: "Fixes like restarting a printer need your permission once. You still decide what Tovelo changes."
      + (platform === "windows" ? " Windows will ask you to confirm." : ""),
    settingUp: "Setting up…",
    allow: "Allow",
    eyebrow: "Admin helper",
    install: "Install helper",
    removeHelper: "Remove helper",
    status: {
      ready: "Installed and ready.",
      notAnswering: "Installed, but not answering yet. It usually starts within a few seconds.",
      approval: "Almost there: allow Tovelo's helper in System Settings › General › Login Items & Extensions.",
      notInstalled: "Not installed. Asking and most checks work without it; fixes that need admin rights will ask for it.",
      missing: "The helper is missing from this copy of the app. Please reinstall Tovelo.",
      unsupported: "The helper is not available on this version of macOS.",
    },
  };
};

const german: HelperBuilder = (platform) => {
  const device = deviceName(platform, { mac: "Mac", windows: "PC", linux: "Computer" });
  return {
    failed: "Das hat nicht geklappt. Versuche es noch einmal oder wähle „Nicht jetzt“.",
    almostDone: "Fast geschafft",
    switchBefore: "Schalte in den Systemeinstellungen den Schalter",
    switchAfter: `neben Tovelo ein. Dein ${device} fragt eventuell nach deinem Passwort.`,
    openSystemSettings: "Systemeinstellungen öffnen",
    missingTitle: "Ein Teil von Tovelo fehlt",
    missingBody: "Bitte lade Tovelo erneut von tovelo.app herunter und installiere es über diese Kopie.",
    allowTitle: "Tovelo erlauben, Einstellungen zu reparieren",
    allowBody: "Reparaturen wie ein Neustart des Druckers brauchen einmal deine Erlaubnis. Was Tovelo ändert, entscheidest weiterhin du."
      + (platform === "windows" ? " Windows bittet dich um eine Bestätigung." : ""),
    settingUp: "Wird eingerichtet…",
    allow: "Erlauben",
    eyebrow: "Admin-Helfer",
    install: "Helfer installieren",
    removeHelper: "Helfer entfernen",
    status: {
      ready: "Installiert und bereit.",
      notAnswering: "Installiert, antwortet aber noch nicht. Er startet meist innerhalb weniger Sekunden.",
      approval: "Fast fertig: Erlaube den Helfer von Tovelo unter Systemeinstellungen › Allgemein › Anmeldeobjekte & Erweiterungen.",
      notInstalled: "Nicht installiert. Fragen und die meisten Prüfungen gehen ohne ihn; Reparaturen, die Administratorrechte brauchen, fragen danach.",
      missing: "Der Helfer fehlt in dieser Kopie der App. Bitte installiere Tovelo neu.",
      unsupported: "Der Helfer ist auf dieser macOS-Version nicht verfügbar.",
    },
  };
};

const french: HelperBuilder = (platform) => {
  const device = deviceName(platform, { mac: "Mac", windows: "PC", linux: "ordinateur" });
  return {
    failed: "Cela n'a pas fonctionné. Réessayez ou choisissez Plus tard.",
    almostDone: "Presque terminé",
    switchBefore: "Dans Réglages Système, activez l'interrupteur",
    switchAfter: `à côté de Tovelo. Votre ${device} peut vous demander votre mot de passe.`,
    openSystemSettings: "Ouvrir Réglages Système",
    missingTitle: "Une partie de Tovelo est manquante",
    missingBody: "Téléchargez à nouveau Tovelo sur tovelo.app et installez-le par-dessus cette copie.",
    allowTitle: "Autoriser Tovelo à corriger des réglages",
    allowBody: "Certaines corrections, comme redémarrer une imprimante, demandent votre autorisation une fois. Vous décidez toujours de ce que Tovelo modifie."
      + (platform === "windows" ? " Windows vous demandera de confirmer." : ""),
    settingUp: "Configuration…",
    allow: "Autoriser",
    eyebrow: "Assistant administrateur",
    install: "Installer l'assistant",
    removeHelper: "Supprimer l'assistant",
    status: {
      ready: "Installé et prêt.",
      notAnswering: "Installé, mais il ne répond pas encore. Il démarre généralement en quelques secondes.",
      approval: "Presque fini : autorisez l'assistant de Tovelo dans Réglages Système › Général › Ouverture et extensions.",
      notInstalled: "Non installé. Les questions et la plupart des vérifications fonctionnent sans lui ; les corrections qui exigent des droits d'administrateur le demanderont.",
      missing: "L'assistant manque dans cette copie de l'app. Réinstallez Tovelo.",
      unsupported: "L'assistant n'est pas disponible sur cette version de macOS.",
    },
  };
};

const spanish: HelperBuilder = (platform) => {
  const device = deviceName(platform, { mac: "Mac", windows: "equipo", linux: "equipo" });
  return {
    failed: "No ha funcionado. Inténtalo de nuevo o elige Ahora no.",
    almostDone: "Casi listo",
    switchBefore: "En Ajustes del Sistema, activa el interruptor",
    switchAfter: `junto a Tovelo. Es posible que tu ${device} te pida la contraseña.`,
    openSystemSettings: "Abrir Ajustes del Sistema",
    missingTitle: "Falta una parte de Tovelo",
    missingBody: "Vuelve a descargar Tovelo desde tovelo.app e instálalo sobre esta copia.",
    allowTitle: "Permitir que Tovelo arregle ajustes",
    allowBody: "Arreglos como reiniciar una impresora necesitan tu permiso una vez. Tú sigues decidiendo qué cambia Tovelo."
      + (platform === "windows" ? " Windows te pedirá que lo confirmes." : ""),
    settingUp: "Configurando…",
    allow: "Permitir",
    eyebrow: "Asistente de administrador",
    install: "Instalar el asistente",
    removeHelper: "Quitar el asistente",
    status: {
      ready: "Instalado y listo.",
      notAnswering: "Instalado, pero aún no responde. Suele arrancar en unos segundos.",
      approval: "Casi está: permite el asistente de Tovelo en Ajustes del Sistema › General › Ítems de inicio y extensiones.",
      notInstalled: "No instalado. Preguntar y la mayoría de las comprobaciones funcionan sin él; los arreglos que necesitan permisos de administrador lo pedirán.",
      missing: "Falta el asistente en esta copia de la app. Vuelve a instalar Tovelo.",
      unsupported: "El asistente no está disponible en esta versión de macOS.",
    },
  };
};

const italian: HelperBuilder = (platform) => {
  const device = deviceName(platform, { mac: "Mac", windows: "PC", linux: "computer" });
  return {
    failed: "Non ha funzionato. Riprova oppure scegli Non ora.",
    almostDone: "Quasi fatto",
    switchBefore: "In Impostazioni di Sistema, attiva l'interruttore",
    switchAfter: `accanto a Tovelo. Il ${device} potrebbe chiederti la password.`,
    openSystemSettings: "Apri Impostazioni di Sistema",
    missingTitle: "Manca una parte di Tovelo",
    missingBody: "Scarica di nuovo Tovelo da tovelo.app e installalo sopra questa copia.",
    allowTitle: "Consenti a Tovelo di correggere le impostazioni",
    allowBody: "Correzioni come riavviare una stampante richiedono il tuo permesso una volta. Sei sempre tu a decidere cosa cambia Tovelo."
      + (platform === "windows" ? " Windows ti chiederà di confermare." : ""),
    settingUp: "Configurazione…",
    allow: "Consenti",
    eyebrow: "Assistente amministratore",
    install: "Installa l'assistente",
    removeHelper: "Rimuovi l'assistente",
    status: {
      ready: "Installato e pronto.",
      notAnswering: "Installato, ma non risponde ancora. Di solito si avvia in pochi secondi.",
      approval: "Ci siamo quasi: consenti l'assistente di Tovelo in Impostazioni di Sistema › Generali › Elementi login ed estensioni.",
      notInstalled: "Non installato. Le domande e la maggior parte dei controlli funzionano senza; le correzioni che richiedono diritti di amministratore lo chiederanno.",
      missing: "In questa copia dell'app manca l'assistente. Reinstalla Tovelo.",
      unsupported: "L'assistente non è disponibile su questa versione di macOS.",
    },
  };
};

const portuguese: HelperBuilder = (platform) => {
  const device = deviceName(platform, { mac: "Mac", windows: "PC", linux: "computador" });
  return {
    failed: "Não funcionou. Tente de novo ou escolha Agora não.",
    almostDone: "Quase pronto",
    switchBefore: "Em Ajustes do Sistema, ative a chave",
    switchAfter: `ao lado do Tovelo. Seu ${device} pode pedir sua senha.`,
    openSystemSettings: "Abrir Ajustes do Sistema",
    missingTitle: "Falta uma parte do Tovelo",
    missingBody: "Baixe o Tovelo de novo em tovelo.app e instale-o por cima desta cópia.",
    allowTitle: "Permitir que o Tovelo corrija ajustes",
    allowBody: "Correções como reiniciar uma impressora precisam da sua permissão uma vez. Você continua decidindo o que o Tovelo muda."
      + (platform === "windows" ? " O Windows vai pedir que você confirme." : ""),
    settingUp: "Configurando…",
    allow: "Permitir",
    eyebrow: "Assistente de administrador",
    install: "Instalar o assistente",
    removeHelper: "Remover o assistente",
    status: {
      ready: "Instalado e pronto.",
      notAnswering: "Instalado, mas ainda não responde. Costuma iniciar em poucos segundos.",
      approval: "Quase lá: permita o assistente do Tovelo em Ajustes do Sistema › Geral › Itens de Início e Extensões.",
      notInstalled: "Não instalado. Perguntar e a maioria das verificações funcionam sem ele; correções que precisam de direitos de administrador vão pedi-lo.",
      missing: "O assistente está faltando nesta cópia do app. Reinstale o Tovelo.",
      unsupported: "O assistente não está disponível nesta versão do macOS.",
    },
  };
};

export const helperWords = { en: english, de: german, fr: french, es: spanish, it: italian, pt: portuguese };
