// Words of the shared conversation parts: the bar, approval cards, step groups, Stop.
type StepState = "running" | "ok" | "warn" | "crit" | "stopped" | "ongoing";

export interface UiWords {
  bar: { placeholder: string; label: string; addScreenshot: string; send: string };
  approval: {
    eyebrow: string; fixIt: string; approved: string; approvedAlways: string; stopped: string; expired: string;
    blocked: string; later: string;
  };
  steps: {
    spoken: Record<StepState, string>;
    running: (title: string) => string;
    stillRunning: (what: string) => string;
    steps: (count: number) => string;
    stopped: (done: number, total: number, fix: boolean) => string;
    fixDone: (title: string, count: number) => string;
    checksDone: (title: string, count: number, flagged: number) => string;
  };
  result: { saved: string };
  stop: { label: string; title: string };
  thinking: string;
  readouts: string;
}

export const ui: Record<"en" | "de" | "fr" | "es" | "it" | "pt", UiWords> = {
  en: {
    bar: { placeholder: "Describe a problem, or paste an error message", label: "Describe a problem", addScreenshot: "Add a screenshot", send: "Send" },
    approval: {
      eyebrow: "Needs your OK", fixIt: "Fix it", approved: "Approved",
      approvedAlways: "Approved · fixes like this will run without asking", stopped: "Stopped. Nothing changed.",
      expired: "No answer in time. Nothing changed.", blocked: "Not done.", later: "Skipped. Nothing changed.",
    },
    steps: {
      spoken: { running: "running", ok: "ok", warn: "needs attention", crit: "failed", stopped: "stopped", ongoing: "still running" },
      running: (t) => `${t}…`,
      stillRunning: (what) => `Still running · ${what}`,
      steps: (n) => `${n} steps`,
      stopped: (done, total, fix) => `Stopped · ${done} of ${total} ${fix ? "step" : "check"}${total === 1 ? "" : "s"} done`,
      fixDone: (t, n) => `${t} · ${n} ${n === 1 ? "step" : "steps"} done`,
      checksDone: (t, n, flagged) =>
        `${t} · ${n} ${n === 1 ? "check" : "checks"}, ${flagged === 0 ? "all good" : `${flagged} ${flagged === 1 ? "needs" : "need"} attention`}`,
    },
    result: { saved: "Saved to History" },
    stop: { label: "Stop", title: "Stop (Esc)" },
    thinking: "Thinking…",
    readouts: "Readouts",
  },
  de: {
    bar: { placeholder: "Beschreib ein Problem oder füge eine Fehlermeldung ein", label: "Beschreib ein Problem", addScreenshot: "Bildschirmfoto hinzufügen", send: "Senden" },
    approval: {
      eyebrow: "Braucht dein OK", fixIt: "Reparieren", approved: "Erlaubt",
      approvedAlways: "Erlaubt · solche Reparaturen laufen künftig ohne Nachfrage", stopped: "Gestoppt. Nichts geändert.",
      expired: "Keine Antwort rechtzeitig. Nichts geändert.", blocked: "Nicht erledigt.", later: "Übersprungen. Nichts geändert.",
    },
    steps: {
      spoken: { running: "läuft", ok: "ok", warn: "braucht Aufmerksamkeit", crit: "fehlgeschlagen", stopped: "gestoppt", ongoing: "läuft noch" },
      running: (t) => `${t} …`,
      stillRunning: (what) => `Läuft noch · ${what}`,
      steps: (n) => `${n} Schritte`,
      stopped: (done, total, fix) => `Gestoppt · ${done} von ${total} ${fix ? (total === 1 ? "Schritt" : "Schritten") : (total === 1 ? "Prüfung" : "Prüfungen")} erledigt`,
      fixDone: (t, n) => `${t} · ${n} ${n === 1 ? "Schritt" : "Schritte"} erledigt`,
      checksDone: (t, n, flagged) =>
        `${t} · ${n} ${n === 1 ? "Prüfung" : "Prüfungen"}, ${flagged === 0 ? "alles gut" : `${flagged} ${flagged === 1 ? "braucht" : "brauchen"} Aufmerksamkeit`}`,
    },
    result: { saved: "Im Verlauf gespeichert" },
    stop: { label: "Stopp", title: "Stopp (Esc)" },
    thinking: "Denkt nach …",
    readouts: "Messwerte",
  },
  fr: {
    bar: { placeholder: "Décrivez un problème ou collez un message d'erreur", label: "Décrivez un problème", addScreenshot: "Ajouter une capture d'écran", send: "Envoyer" },
    approval: {
      eyebrow: "Votre accord est nécessaire", fixIt: "Réparer", approved: "Accepté",
      approvedAlways: "Accepté · ce type de réparation se fera sans demander", stopped: "Arrêté. Rien n'a changé.",
      expired: "Pas de réponse à temps. Rien n'a changé.", blocked: "Non effectué.", later: "Ignoré. Rien n'a changé.",
    },
    steps: {
      spoken: { running: "en cours", ok: "ok", warn: "à surveiller", crit: "échec", stopped: "arrêté", ongoing: "toujours en cours" },
      running: (t) => `${t}…`,
      stillRunning: (what) => `Toujours en cours · ${what}`,
      steps: (n) => `${n} étapes`,
      stopped: (done, total, fix) => `Arrêté · ${done} sur ${total} ${fix ? "étape" : "vérification"}${total <= 1 ? " faite" : "s faites"}`,
      fixDone: (t, n) => `${t} · ${n} ${n <= 1 ? "étape faite" : "étapes faites"}`,
      checksDone: (t, n, flagged) =>
        `${t} · ${n} ${n <= 1 ? "vérification" : "vérifications"}, ${flagged === 0 ? "tout va bien" : `${flagged} à surveiller`}`,
    },
    result: { saved: "Enregistré dans l'historique" },
    stop: { label: "Arrêter", title: "Arrêter (Échap)" },
    thinking: "Réflexion…",
    readouts: "Mesures",
  },
  es: {
    bar: { placeholder: "Describe un problema o pega un mensaje de error", label: "Describe un problema", addScreenshot: "Añadir una captura de pantalla", send: "Enviar" },
    approval: {
      eyebrow: "Necesita tu visto bueno", fixIt: "Arreglar", approved: "Aprobado",
      approvedAlways: "Aprobado · los arreglos como este se harán sin preguntar", stopped: "Detenido. No se cambió nada.",
      expired: "Sin respuesta a tiempo. No se cambió nada.", blocked: "No se hizo.", later: "Omitido. No se cambió nada.",
    },
    steps: {
      spoken: { running: "en curso", ok: "bien", warn: "necesita atención", crit: "falló", stopped: "detenido", ongoing: "sigue en marcha" },
      running: (t) => `${t}…`,
      stillRunning: (what) => `Sigue en marcha · ${what}`,
      steps: (n) => `${n} pasos`,
      stopped: (done, total, fix) => `Detenido · ${done} de ${total} ${fix ? (total === 1 ? "paso hecho" : "pasos hechos") : (total === 1 ? "comprobación hecha" : "comprobaciones hechas")}`,
      fixDone: (t, n) => `${t} · ${n} ${n === 1 ? "paso hecho" : "pasos hechos"}`,
      checksDone: (t, n, flagged) =>
        `${t} · ${n} ${n === 1 ? "comprobación" : "comprobaciones"}, ${flagged === 0 ? "todo bien" : `${flagged} ${flagged === 1 ? "necesita" : "necesitan"} atención`}`,
    },
    result: { saved: "Guardado en el historial" },
    stop: { label: "Detener", title: "Detener (Esc)" },
    thinking: "Pensando…",
    readouts: "Lecturas",
  },
  it: {
    bar: { placeholder: "Descrivi un problema o incolla un messaggio di errore", label: "Descrivi un problema", addScreenshot: "Aggiungi un'istantanea dello schermo", send: "Invia" },
    approval: {
      eyebrow: "Serve il tuo OK", fixIt: "Ripara", approved: "Approvato",
      approvedAlways: "Approvato · le riparazioni come questa partiranno senza chiedere", stopped: "Interrotto. Non è cambiato nulla.",
      expired: "Nessuna risposta in tempo. Non è cambiato nulla.", blocked: "Non fatto.", later: "Saltato. Non è cambiato nulla.",
    },
    steps: {
      spoken: { running: "in corso", ok: "ok", warn: "richiede attenzione", crit: "non riuscito", stopped: "interrotto", ongoing: "ancora in corso" },
      running: (t) => `${t}…`,
      stillRunning: (what) => `Ancora in corso · ${what}`,
      steps: (n) => `${n} passaggi`,
      stopped: (done, total, fix) => `Interrotto · ${done} di ${total} ${fix ? (total === 1 ? "passaggio fatto" : "passaggi fatti") : (total === 1 ? "controllo fatto" : "controlli fatti")}`,
      fixDone: (t, n) => `${t} · ${n} ${n === 1 ? "passaggio fatto" : "passaggi fatti"}`,
      checksDone: (t, n, flagged) =>
        `${t} · ${n} ${n === 1 ? "controllo" : "controlli"}, ${flagged === 0 ? "tutto a posto" : `${flagged} ${flagged === 1 ? "richiede" : "richiedono"} attenzione`}`,
    },
    result: { saved: "Salvato nella cronologia" },
    stop: { label: "Ferma", title: "Ferma (Esc)" },
    thinking: "Sto pensando…",
    readouts: "Valori",
  },
  pt: {
    bar: { placeholder: "Descreva um problema ou cole uma mensagem de erro", label: "Descreva um problema", addScreenshot: "Adicionar uma captura de tela", send: "Enviar" },
    approval: {
      eyebrow: "Precisa do seu OK", fixIt: "Consertar", approved: "Aprovado",
      approvedAlways: "Aprovado · consertos como este vão rodar sem perguntar", stopped: "Parado. Nada mudou.",
      expired: "Sem resposta a tempo. Nada mudou.", blocked: "Não feito.", later: "Pulado. Nada mudou.",
    },
    steps: {
      spoken: { running: "em andamento", ok: "ok", warn: "precisa de atenção", crit: "falhou", stopped: "parado", ongoing: "ainda em andamento" },
      running: (t) => `${t}…`,
      stillRunning: (what) => `Ainda em andamento · ${what}`,
      steps: (n) => `${n} etapas`,
      stopped: (done, total, fix) => `Parado · ${done} de ${total} ${fix ? (total === 1 ? "etapa feita" : "etapas feitas") : (total === 1 ? "verificação feita" : "verificações feitas")}`,
      fixDone: (t, n) => `${t} · ${n} ${n === 1 ? "etapa feita" : "etapas feitas"}`,
      checksDone: (t, n, flagged) =>
        `${t} · ${n} ${n === 1 ? "verificação" : "verificações"}, ${flagged === 0 ? "tudo certo" : `${flagged} ${flagged === 1 ? "precisa" : "precisam"} de atenção`}`,
    },
    result: { saved: "Salvo no Histórico" },
    stop: { label: "Parar", title: "Parar (Esc)" },
    thinking: "Pensando…",
    readouts: "Leituras",
  },
};
