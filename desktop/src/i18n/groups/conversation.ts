// The conversation screen's words and the screen-control permission card's.
import type { Platform } from "../../lib/env";
import type { CallPhase, ProblemStatus } from "../../lib/types";
import { deviceName } from "../shape";

export interface ConversationWords {
  label: string; problem: string; waiting: string; notSent: string; notSentBecause: (message: string) => string;
  reconnecting: string; stopping: string; stoppingKeep: (keep: string) => string;
  keepInMind: { "system.disk_repair": string };
  stopped: string; noAnswer: string; finishedBeforeStop: (title: string) => string;
  stillRunning: (title: string) => string; stillRunningKeep: (title: string, keep: string) => string;
  status: Record<ProblemStatus, string>;
  notConnected: string; stoppingStatus: string;
  phase: Record<Extract<CallPhase, "approved" | "denied" | "blocked" | "timeout" | "error" | "stopped">, string>;
  stillRunningValue: string; fixing: string; checking: string; fixDone: string; checked: string;
  doThis: string; opened: string; undoFailed: string; rescueNote: string; askElse: string; reply: string; replyLabel: string;
}

export interface ControlWords {
  eyebrow: string; title: string; body: string;
  permissions: { screen: { name: string; why: string }; accessibility: { name: string; why: string } };
}

type Code = "en" | "de" | "fr" | "es" | "it" | "pt";

export const conversation: Record<Code, (platform: Platform) => ConversationWords> = {
  en: (platform) => ({
    label: "Conversation", problem: "Problem", waiting: "Waiting for the connection…",
    notSent: "Not sent yet: can't reach the server. It will be sent when the connection is back.",
    notSentBecause: (m) => `Not sent: ${m}`, reconnecting: "Reconnecting…",
    stopping: "Stopping after this step…", stoppingKeep: (keep) => `Stopping after this step… ${keep}.`,
    keepInMind: { "system.disk_repair": "Keep the drive plugged in" },
    stopped: "Stopped. Type below to carry on, or start a new problem.", noAnswer: "No answer in time",
    finishedBeforeStop: (t) => `“${t}” finished before Tovelo stopped.`,
    stillRunning: (t) => `“${t}” is still running.`,
    stillRunningKeep: (t, keep) => `“${t}” is still running. ${keep} until Tovelo says it's done. Type below to ask how it's going.`,
    status: {
      diagnosing: "Looking into it…", waiting_for_user: "Waiting for you", fixing: "Fixing…", verifying: "Checking the fix…",
      fixed: "Done", not_fixed: "Done", refused: "Can't help with this", ended: "Done",
    },
    notConnected: "Not connected", stoppingStatus: "Stopping…",
    phase: { approved: "starting…", denied: "declined", blocked: "blocked", timeout: "timed out", error: "failed", stopped: "stopped" },
    stillRunningValue: "still running", fixing: "Fixing", checking: "Checking", fixDone: "Done", checked: "Checked",
    doThis: "Do this", opened: "Opened", undoFailed: "The change could not be undone.",
    rescueNote: `Network Rescue runs on your ${deviceName(platform, { mac: "Mac", windows: "PC", linux: "computer" })} without the AI; nothing you type is sent.`,
    askElse: "Ask about something else…", reply: "Reply…", replyLabel: "Reply",
  }),
  de: (platform) => ({
    label: "Unterhaltung", problem: "Problem", waiting: "Warte auf die Verbindung …",
    notSent: "Noch nicht gesendet: Der Server ist nicht erreichbar. Die Nachricht geht raus, sobald die Verbindung wieder da ist.",
    notSentBecause: (m) => `Nicht gesendet: ${m}`, reconnecting: "Verbinde neu …",
    stopping: "Stoppt nach diesem Schritt …", stoppingKeep: (keep) => `Stoppt nach diesem Schritt … ${keep}.`,
    keepInMind: { "system.disk_repair": "Lass das Laufwerk angeschlossen" },
    stopped: "Gestoppt. Schreib unten weiter oder beginne ein neues Problem.", noAnswer: "Keine Antwort rechtzeitig",
    finishedBeforeStop: (t) => `„${t}“ war fertig, bevor Tovelo gestoppt hat.`,
    stillRunning: (t) => `„${t}“ läuft noch.`,
    stillRunningKeep: (t, keep) => `„${t}“ läuft noch. ${keep}, bis Tovelo sagt, dass es fertig ist. Schreib unten, um nachzufragen, wie es läuft.`,
    status: {
      diagnosing: "Ich sehe nach …", waiting_for_user: "Wartet auf dich", fixing: "Wird repariert …", verifying: "Reparatur wird geprüft …",
      fixed: "Fertig", not_fixed: "Fertig", refused: "Dabei kann ich nicht helfen", ended: "Fertig",
    },
    notConnected: "Nicht verbunden", stoppingStatus: "Wird gestoppt …",
    phase: { approved: "startet …", denied: "abgelehnt", blocked: "blockiert", timeout: "Zeit abgelaufen", error: "fehlgeschlagen", stopped: "gestoppt" },
    stillRunningValue: "läuft noch", fixing: "Reparieren", checking: "Prüfen", fixDone: "Fertig", checked: "Geprüft",
    doThis: "Mach Folgendes", opened: "Geöffnet", undoFailed: "Die Änderung ließ sich nicht widerrufen.",
    rescueNote: `Die Netzwerkrettung läuft auf deinem ${deviceName(platform, { mac: "Mac", windows: "PC", linux: "Computer" })} ohne KI; nichts, was du schreibst, wird gesendet.`,
    askElse: "Frag nach etwas anderem …", reply: "Antworten …", replyLabel: "Antwort",
  }),
  fr: (platform) => ({
    label: "Conversation", problem: "Problème", waiting: "En attente de la connexion…",
    notSent: "Pas encore envoyé : le serveur est injoignable. Le message partira dès le retour de la connexion.",
    notSentBecause: (m) => `Non envoyé : ${m}`, reconnecting: "Reconnexion…",
    stopping: "Arrêt après cette étape…", stoppingKeep: (keep) => `Arrêt après cette étape… ${keep}.`,
    keepInMind: { "system.disk_repair": "Laissez le disque branché" },
    stopped: "Arrêté. Écrivez ci-dessous pour continuer, ou commencez un nouveau problème.", noAnswer: "Pas de réponse à temps",
    finishedBeforeStop: (t) => `« ${t} » s'est terminé avant l'arrêt de Tovelo.`,
    stillRunning: (t) => `« ${t} » est toujours en cours.`,
    stillRunningKeep: (t, keep) => `« ${t} » est toujours en cours. ${keep} jusqu'à ce que Tovelo dise que c'est fini. Écrivez ci-dessous pour savoir où ça en est.`,
    status: {
      diagnosing: "Je regarde…", waiting_for_user: "Vous attend", fixing: "Réparation…", verifying: "Vérification de la réparation…",
      fixed: "Terminé", not_fixed: "Terminé", refused: "Impossible d'aider ici", ended: "Terminé",
    },
    notConnected: "Non connecté", stoppingStatus: "Arrêt…",
    phase: { approved: "démarrage…", denied: "refusé", blocked: "bloqué", timeout: "délai dépassé", error: "échec", stopped: "arrêté" },
    stillRunningValue: "toujours en cours", fixing: "Réparation", checking: "Vérification", fixDone: "Terminé", checked: "Vérifié",
    doThis: "À faire", opened: "Ouvert", undoFailed: "La modification n'a pas pu être annulée.",
    rescueNote: `Le Secours réseau fonctionne sur votre ${deviceName(platform, { mac: "Mac", windows: "PC", linux: "ordinateur" })} sans l'IA ; rien de ce que vous écrivez n'est envoyé.`,
    askElse: "Posez une autre question…", reply: "Répondre…", replyLabel: "Réponse",
  }),
  es: (platform) => ({
    label: "Conversación", problem: "Problema", waiting: "Esperando la conexión…",
    notSent: "Aún no enviado: no se puede contactar con el servidor. Se enviará cuando vuelva la conexión.",
    notSentBecause: (m) => `No enviado: ${m}`, reconnecting: "Reconectando…",
    stopping: "Parando después de este paso…", stoppingKeep: (keep) => `Parando después de este paso… ${keep}.`,
    keepInMind: { "system.disk_repair": "Deja el disco conectado" },
    stopped: "Detenido. Escribe abajo para seguir o empieza un problema nuevo.", noAnswer: "Sin respuesta a tiempo",
    finishedBeforeStop: (t) => `«${t}» terminó antes de que Tovelo se detuviera.`,
    stillRunning: (t) => `«${t}» sigue en marcha.`,
    stillRunningKeep: (t, keep) => `«${t}» sigue en marcha. ${keep} hasta que Tovelo diga que ha terminado. Escribe abajo para preguntar cómo va.`,
    status: {
      diagnosing: "Lo estoy mirando…", waiting_for_user: "Esperándote", fixing: "Arreglando…", verifying: "Comprobando el arreglo…",
      fixed: "Listo", not_fixed: "Listo", refused: "No puedo ayudar con esto", ended: "Listo",
    },
    notConnected: "Sin conexión", stoppingStatus: "Deteniendo…",
    phase: { approved: "empezando…", denied: "rechazado", blocked: "bloqueado", timeout: "tiempo agotado", error: "falló", stopped: "detenido" },
    stillRunningValue: "sigue en marcha", fixing: "Arreglando", checking: "Revisando", fixDone: "Listo", checked: "Revisado",
    doThis: "Haz esto", opened: "Abierto", undoFailed: "No se pudo deshacer el cambio.",
    rescueNote: `El Rescate de red funciona en tu ${deviceName(platform, { mac: "Mac", windows: "equipo", linux: "equipo" })} sin la IA; no se envía nada de lo que escribes.`,
    askElse: "Pregunta por otra cosa…", reply: "Responder…", replyLabel: "Respuesta",
  }),
  it: (platform) => ({
    label: "Conversazione", problem: "Problema", waiting: "In attesa della connessione…",
    notSent: "Non ancora inviato: il server non è raggiungibile. Verrà inviato quando torna la connessione.",
    notSentBecause: (m) => `Non inviato: ${m}`, reconnecting: "Riconnessione…",
    stopping: "Mi fermo dopo questo passaggio…", stoppingKeep: (keep) => `Mi fermo dopo questo passaggio… ${keep}.`,
    keepInMind: { "system.disk_repair": "Tieni collegata l'unità" },
    stopped: "Interrotto. Scrivi qui sotto per continuare o inizia un nuovo problema.", noAnswer: "Nessuna risposta in tempo",
    finishedBeforeStop: (t) => `«${t}» è finito prima che Tovelo si fermasse.`,
    stillRunning: (t) => `«${t}» è ancora in corso.`,
    stillRunningKeep: (t, keep) => `«${t}» è ancora in corso. ${keep} finché Tovelo non dice che ha finito. Scrivi qui sotto per chiedere come va.`,
    status: {
      diagnosing: "Ci sto guardando…", waiting_for_user: "Aspetta te", fixing: "Riparazione…", verifying: "Verifica della riparazione…",
      fixed: "Fatto", not_fixed: "Fatto", refused: "Non posso aiutarti con questo", ended: "Fatto",
    },
    notConnected: "Non connesso", stoppingStatus: "Interruzione…",
    phase: { approved: "avvio…", denied: "rifiutato", blocked: "bloccato", timeout: "tempo scaduto", error: "non riuscito", stopped: "interrotto" },
    stillRunningValue: "ancora in corso", fixing: "Riparazione", checking: "Controllo", fixDone: "Fatto", checked: "Controllato",
    doThis: "Fai così", opened: "Aperto", undoFailed: "Non è stato possibile annullare la modifica.",
    rescueNote: `Il Soccorso rete funziona sul tuo ${deviceName(platform, { mac: "Mac", windows: "PC", linux: "computer" })} senza l'IA; niente di ciò che scrivi viene inviato.`,
    askElse: "Chiedi qualcos'altro…", reply: "Rispondi…", replyLabel: "Risposta",
  }),
  pt: (platform) => ({
    label: "Conversa", problem: "Problema", waiting: "Aguardando a conexão…",
    notSent: "Ainda não enviado: não foi possível alcançar o servidor. Será enviado quando a conexão voltar.",
    notSentBecause: (m) => `Não enviado: ${m}`, reconnecting: "Reconectando…",
    stopping: "Parando depois desta etapa…", stoppingKeep: (keep) => `Parando depois desta etapa… ${keep}.`,
    keepInMind: { "system.disk_repair": "Mantenha o disco conectado" },
    stopped: "Parado. Escreva abaixo para continuar ou comece um novo problema.", noAnswer: "Sem resposta a tempo",
    finishedBeforeStop: (t) => `“${t}” terminou antes de o Tovelo parar.`,
    stillRunning: (t) => `“${t}” ainda está em andamento.`,
    stillRunningKeep: (t, keep) => `“${t}” ainda está em andamento. ${keep} até o Tovelo dizer que terminou. Escreva abaixo para perguntar como está indo.`,
    status: {
      diagnosing: "Verificando…", waiting_for_user: "Aguardando você", fixing: "Consertando…", verifying: "Conferindo o conserto…",
      fixed: "Concluído", not_fixed: "Concluído", refused: "Não posso ajudar com isso", ended: "Concluído",
    },
    notConnected: "Sem conexão", stoppingStatus: "Parando…",
    phase: { approved: "iniciando…", denied: "recusado", blocked: "bloqueado", timeout: "tempo esgotado", error: "falhou", stopped: "parado" },
    stillRunningValue: "em andamento", fixing: "Consertando", checking: "Verificando", fixDone: "Concluído", checked: "Verificado",
    doThis: "Faça isto", opened: "Aberto", undoFailed: "Não foi possível desfazer a alteração.",
    rescueNote: `O Resgate de Rede roda no seu ${deviceName(platform, { mac: "Mac", windows: "PC", linux: "computador" })} sem a IA; nada do que você digita é enviado.`,
    askElse: "Pergunte sobre outra coisa…", reply: "Responder…", replyLabel: "Resposta",
  }),
};

export const control: Record<Code, ControlWords> = {
  en: {
    eyebrow: "Permission", title: "Let Tovelo use the mouse",
    body: "Your Mac asks you once. In each list, turn on the switch next to Tovelo. If your Mac offers to quit Tovelo, choose Later.",
    permissions: {
      screen: { name: "Screen Recording", why: "So Tovelo can see the settings window." },
      accessibility: { name: "Accessibility", why: "So Tovelo can click and type." },
    },
  },
  de: {
    eyebrow: "Erlaubnis", title: "Erlaube Tovelo, die Maus zu benutzen",
    body: "Dein Mac fragt dich einmal. Schalte in jeder Liste den Schalter neben Tovelo ein. Bietet dein Mac an, Tovelo zu beenden, wähle „Später“.",
    permissions: {
      screen: { name: "Bildschirmaufnahme", why: "Damit Tovelo das Einstellungsfenster sehen kann." },
      accessibility: { name: "Bedienungshilfen", why: "Damit Tovelo klicken und tippen kann." },
    },
  },
  fr: {
    eyebrow: "Autorisation", title: "Laisser Tovelo utiliser la souris",
    body: "Votre Mac vous le demande une seule fois. Dans chaque liste, activez l'interrupteur à côté de Tovelo. Si votre Mac propose de quitter Tovelo, choisissez Plus tard.",
    permissions: {
      screen: { name: "Enregistrement de l'écran", why: "Pour que Tovelo puisse voir la fenêtre des réglages." },
      accessibility: { name: "Accessibilité", why: "Pour que Tovelo puisse cliquer et écrire." },
    },
  },
  es: {
    eyebrow: "Permiso", title: "Deja que Tovelo use el ratón",
    body: "Tu Mac te lo pregunta una vez. En cada lista, activa el interruptor junto a Tovelo. Si tu Mac ofrece salir de Tovelo, elige Más tarde.",
    permissions: {
      screen: { name: "Grabación de pantalla", why: "Para que Tovelo pueda ver la ventana de ajustes." },
      accessibility: { name: "Accesibilidad", why: "Para que Tovelo pueda hacer clic y escribir." },
    },
  },
  it: {
    eyebrow: "Permesso", title: "Lascia che Tovelo usi il mouse",
    body: "Il tuo Mac te lo chiede una volta sola. In ogni elenco, attiva l'interruttore accanto a Tovelo. Se il Mac propone di uscire da Tovelo, scegli Più tardi.",
    permissions: {
      screen: { name: "Registrazione schermo", why: "Così Tovelo può vedere la finestra delle impostazioni." },
      accessibility: { name: "Accessibilità", why: "Così Tovelo può fare clic e scrivere." },
    },
  },
  pt: {
    eyebrow: "Permissão", title: "Deixe o Tovelo usar o mouse",
    body: "Seu Mac pergunta uma vez só. Em cada lista, ative a chave ao lado do Tovelo. Se o Mac oferecer encerrar o Tovelo, escolha Mais Tarde.",
    permissions: {
      screen: { name: "Gravação de Tela", why: "Para o Tovelo ver a janela de ajustes." },
      accessibility: { name: "Acessibilidade", why: "Para o Tovelo poder clicar e digitar." },
    },
  },
};
