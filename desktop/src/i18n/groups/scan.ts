// The health scan's words, for Home's cards and tiles and Settings' This Mac.
const nb = "\u00a0";

export interface ScanWords {
  notChecked: string; checked: (when: string) => string; healthy: string;
  needAttention: (count: number) => string; mostlyHealthy: (what: string) => string;
  wifi: { strong: string; good: string; weak: string };
  battery: {
    label: string;
    conditions: { normal: string; worn: string; "service recommended": string };
    conditionLine: { normal: string; worn: string; "service recommended": string };
    cycles: (count: string) => string; charged: (percent: string) => string; holds: (percent: string) => string;
  };
  disk: {
    label: string; failing: string; free: (size: string) => string; of: (size: string) => string;
    freeOf: (free: string, total: string) => string; health: { ok: string; fail: string; warn: string };
  };
  network: {
    wifi: string; network: string; offline: string; noInternet: string; connected: string;
    signalUnknown: string; signal: (dbm: string) => string; wired: string;
  };
  memory: {
    label: string; pressure: { normal: string; warn: string; critical: string };
    total: (size: string) => string; swapInUse: (size: string, swap: string) => string;
    noSwap: (swap: string) => string; ofMemory: (size: string) => string;
  };
  printer: {
    label: string; stuck: (count: number) => string; paused: string; ready: string;
    printers: (count: number) => string; waiting: (count: number) => string; pausedCount: (count: number) => string;
  };
}

export const scan: Record<"en" | "de" | "fr" | "es" | "it" | "pt", ScanWords> = {
  en: {
    notChecked: "Not checked yet", checked: (when) => `Checked ${when}`, healthy: "Healthy",
    needAttention: (n) => (n === 1 ? "1 thing needs attention" : `${n} things need attention`),
    mostlyHealthy: (what) => `Mostly healthy · ${what}`,
    wifi: { strong: "Strong", good: "Good", weak: "Weak" },
    battery: {
      label: "Battery",
      conditions: { normal: "Healthy", worn: "Worn", "service recommended": "Needs service" },
      conditionLine: { normal: "Condition: healthy", worn: "Condition: worn", "service recommended": "Condition: needs service" },
      cycles: (n) => `${n} cycles`, charged: (p) => `${p}% charged`, holds: (p) => `Holds ${p}% of its original charge`,
    },
    disk: {
      label: "Disk", failing: "Failing", free: (s) => `${s} free`, of: (s) => `of ${s}`,
      freeOf: (f, t) => `${f} free of ${t}`,
      health: { ok: "Disk health: fine", fail: "Disk health: reports a problem", warn: "Disk health: needs a look" },
    },
    network: {
      wifi: "Wi-Fi", network: "Network", offline: "Offline", noInternet: "No internet", connected: "Connected",
      signalUnknown: "Signal unknown", signal: (dbm) => `Signal ${dbm}`, wired: "Wired",
    },
    memory: {
      label: "Memory", pressure: { normal: "Normal", warn: "Under pressure", critical: "Heavy pressure" },
      total: (s) => `${s} total`, swapInUse: (s, swap) => `${s} of ${swap} in use`, noSwap: (swap) => `No ${swap} in use`,
      ofMemory: (s) => `${s} of memory`,
    },
    printer: {
      label: "Printer", stuck: (n) => (n === 1 ? `${n} job stuck` : `${n} jobs stuck`), paused: "Paused", ready: "Ready",
      printers: (n) => (n === 1 ? "1 printer" : `${n} printers`),
      waiting: (n) => (n === 1 ? `${n} job waiting` : `${n} jobs waiting`), pausedCount: (n) => `${n} paused`,
    },
  },
  de: {
    notChecked: "Noch nicht geprüft", checked: (when) => `Geprüft ${when}`, healthy: "In Ordnung",
    needAttention: (n) => (n === 1 ? "1 Sache braucht Aufmerksamkeit" : `${n} Sachen brauchen Aufmerksamkeit`),
    mostlyHealthy: (what) => `Größtenteils in Ordnung · ${what}`,
    wifi: { strong: "Stark", good: "Gut", weak: "Schwach" },
    battery: {
      label: "Batterie",
      conditions: { normal: "In Ordnung", worn: "Abgenutzt", "service recommended": "Braucht Service" },
      conditionLine: { normal: "Zustand: in Ordnung", worn: "Zustand: abgenutzt", "service recommended": "Zustand: braucht Service" },
      cycles: (n) => `${n} Ladezyklen`, charged: (p) => `${p}${nb}% geladen`,
      holds: (p) => `Hält ${p}${nb}% der ursprünglichen Ladung`,
    },
    disk: {
      label: "Festplatte", failing: "Fehlerhaft", free: (s) => `${s} frei`, of: (s) => `von ${s}`,
      freeOf: (f, t) => `${f} frei von ${t}`,
      health: { ok: "Zustand der Festplatte: gut", fail: "Zustand der Festplatte: meldet ein Problem", warn: "Zustand der Festplatte: sollte geprüft werden" },
    },
    network: {
      wifi: "WLAN", network: "Netzwerk", offline: "Offline", noInternet: "Kein Internet", connected: "Verbunden",
      signalUnknown: "Signal unbekannt", signal: (dbm) => `Signal ${dbm}`, wired: "Kabel",
    },
    memory: {
      label: "Arbeitsspeicher", pressure: { normal: "Normal", warn: "Unter Druck", critical: "Stark ausgelastet" },
      total: (s) => `${s} insgesamt`, swapInUse: (s, swap) => `${s} ${swap} belegt`, noSwap: (swap) => `Keine ${swap} belegt`,
      ofMemory: (s) => `${s} Arbeitsspeicher`,
    },
    printer: {
      label: "Drucker", stuck: (n) => (n === 1 ? `${n} Auftrag hängt` : `${n} Aufträge hängen`), paused: "Angehalten",
      ready: "Bereit", printers: (n) => (n === 1 ? "1 Drucker" : `${n} Drucker`),
      waiting: (n) => (n === 1 ? `${n} Auftrag wartet` : `${n} Aufträge warten`), pausedCount: (n) => `${n} angehalten`,
    },
  },
  fr: {
    notChecked: "Pas encore vérifié", checked: (when) => `Vérifié ${when}`, healthy: "En bonne santé",
    needAttention: (n) => (n <= 1 ? `${n} point à surveiller` : `${n} points à surveiller`),
    mostlyHealthy: (what) => `Plutôt en bonne santé · ${what}`,
    wifi: { strong: "Fort", good: "Bon", weak: "Faible" },
    battery: {
      label: "Batterie",
      conditions: { normal: "En bon état", worn: "Usée", "service recommended": "À réparer" },
      conditionLine: { normal: "État : bon", worn: "État : usée", "service recommended": "État : à réparer" },
      cycles: (n) => `${n} cycles`, charged: (p) => `Chargée à ${p}${nb}%`,
      holds: (p) => `Garde ${p}${nb}% de sa charge d'origine`,
    },
    disk: {
      label: "Disque", failing: "Défaillant", free: (s) => `${s} libres`, of: (s) => `sur ${s}`,
      freeOf: (f, t) => `${f} libres sur ${t}`,
      health: { ok: "État du disque : bon", fail: "État du disque : signale un problème", warn: "État du disque : à vérifier" },
    },
    network: {
      wifi: "Wi-Fi", network: "Réseau", offline: "Hors ligne", noInternet: "Pas d'Internet", connected: "Connecté",
      signalUnknown: "Signal inconnu", signal: (dbm) => `Signal ${dbm}`, wired: "Filaire",
    },
    memory: {
      label: "Mémoire", pressure: { normal: "Normale", warn: "Sous pression", critical: "Très sollicitée" },
      total: (s) => `${s} au total`, swapInUse: (s, swap) => `${s} de ${swap} utilisés`,
      noSwap: (swap) => `Aucun ${swap} utilisé`, ofMemory: (s) => `${s} de mémoire`,
    },
    printer: {
      label: "Imprimante", stuck: (n) => (n <= 1 ? `${n} tâche bloquée` : `${n} tâches bloquées`), paused: "En pause",
      ready: "Prête", printers: (n) => (n <= 1 ? `${n} imprimante` : `${n} imprimantes`),
      waiting: (n) => (n <= 1 ? `${n} tâche en attente` : `${n} tâches en attente`),
      pausedCount: (n) => `${n} en pause`,
    },
  },
  es: {
    notChecked: "Aún sin revisar", checked: (when) => `Revisado ${when}`, healthy: "En buen estado",
    needAttention: (n) => (n === 1 ? "1 cosa necesita atención" : `${n} cosas necesitan atención`),
    mostlyHealthy: (what) => `Casi todo bien · ${what}`,
    wifi: { strong: "Fuerte", good: "Buena", weak: "Débil" },
    battery: {
      label: "Batería",
      conditions: { normal: "En buen estado", worn: "Desgastada", "service recommended": "Necesita servicio" },
      conditionLine: { normal: "Estado: bueno", worn: "Estado: desgastada", "service recommended": "Estado: necesita servicio" },
      cycles: (n) => `${n} ciclos`, charged: (p) => `${p}${nb}% de carga`,
      holds: (p) => `Mantiene el ${p}${nb}% de su carga original`,
    },
    disk: {
      label: "Disco", failing: "Con fallos", free: (s) => `${s} libres`, of: (s) => `de ${s}`,
      freeOf: (f, t) => `${f} libres de ${t}`,
      health: { ok: "Estado del disco: bien", fail: "Estado del disco: informa de un problema", warn: "Estado del disco: conviene revisarlo" },
    },
    network: {
      wifi: "Wi-Fi", network: "Red", offline: "Sin conexión", noInternet: "Sin internet", connected: "Conectado",
      signalUnknown: "Señal desconocida", signal: (dbm) => `Señal ${dbm}`, wired: "Por cable",
    },
    memory: {
      label: "Memoria", pressure: { normal: "Normal", warn: "Bajo presión", critical: "Muy exigida" },
      total: (s) => `${s} en total`, swapInUse: (s, swap) => `${s} de ${swap} en uso`, noSwap: (swap) => `Sin ${swap} en uso`,
      ofMemory: (s) => `${s} de memoria`,
    },
    printer: {
      label: "Impresora", stuck: (n) => (n === 1 ? `${n} trabajo atascado` : `${n} trabajos atascados`), paused: "En pausa",
      ready: "Lista", printers: (n) => (n === 1 ? "1 impresora" : `${n} impresoras`),
      waiting: (n) => (n === 1 ? `${n} trabajo en espera` : `${n} trabajos en espera`),
      pausedCount: (n) => `${n} en pausa`,
    },
  },
  it: {
    notChecked: "Non ancora controllato", checked: (when) => `Controllato ${when}`, healthy: "In salute",
    needAttention: (n) => (n === 1 ? "1 cosa richiede attenzione" : `${n} cose richiedono attenzione`),
    mostlyHealthy: (what) => `Quasi tutto a posto · ${what}`,
    wifi: { strong: "Forte", good: "Buono", weak: "Debole" },
    battery: {
      label: "Batteria",
      conditions: { normal: "In salute", worn: "Usurata", "service recommended": "Richiede assistenza" },
      conditionLine: { normal: "Condizione: buona", worn: "Condizione: usurata", "service recommended": "Condizione: richiede assistenza" },
      cycles: (n) => `${n} cicli`, charged: (p) => `Carica al ${p}%`, holds: (p) => `Mantiene il ${p}% della carica originale`,
    },
    disk: {
      label: "Disco", failing: "Guasto", free: (s) => `${s} liberi`, of: (s) => `su ${s}`,
      freeOf: (f, t) => `${f} liberi su ${t}`,
      health: { ok: "Stato del disco: buono", fail: "Stato del disco: segnala un problema", warn: "Stato del disco: da controllare" },
    },
    network: {
      wifi: "Wi-Fi", network: "Rete", offline: "Offline", noInternet: "Niente internet", connected: "Connesso",
      signalUnknown: "Segnale sconosciuto", signal: (dbm) => `Segnale ${dbm}`, wired: "Via cavo",
    },
    memory: {
      label: "Memoria", pressure: { normal: "Normale", warn: "Sotto pressione", critical: "Molto sotto pressione" },
      total: (s) => `${s} in totale`, swapInUse: (s, swap) => `${s} di ${swap} in uso`, noSwap: (swap) => `Nessuno ${swap} in uso`,
      ofMemory: (s) => `${s} di memoria`,
    },
    printer: {
      label: "Stampante", stuck: (n) => (n === 1 ? `${n} stampa bloccata` : `${n} stampe bloccate`), paused: "In pausa",
      ready: "Pronta", printers: (n) => (n === 1 ? "1 stampante" : `${n} stampanti`),
      waiting: (n) => (n === 1 ? `${n} stampa in attesa` : `${n} stampe in attesa`),
      pausedCount: (n) => `${n} in pausa`,
    },
  },
  pt: {
    notChecked: "Ainda não verificado", checked: (when) => `Verificado ${when}`, healthy: "Saudável",
    needAttention: (n) => (n === 1 ? "1 item precisa de atenção" : `${n} itens precisam de atenção`),
    mostlyHealthy: (what) => `Quase tudo bem · ${what}`,
    wifi: { strong: "Forte", good: "Bom", weak: "Fraco" },
    battery: {
      label: "Bateria",
      conditions: { normal: "Saudável", worn: "Desgastada", "service recommended": "Precisa de assistência" },
      conditionLine: { normal: "Condição: saudável", worn: "Condição: desgastada", "service recommended": "Condição: precisa de assistência" },
      cycles: (n) => `${n} ciclos`, charged: (p) => `${p}% carregada`, holds: (p) => `Mantém ${p}% da carga original`,
    },
    disk: {
      label: "Disco", failing: "Com falha", free: (s) => `${s} livres`, of: (s) => `de ${s}`,
      freeOf: (f, t) => `${f} livres de ${t}`,
      health: { ok: "Saúde do disco: boa", fail: "Saúde do disco: relata um problema", warn: "Saúde do disco: precisa de uma olhada" },
    },
    network: {
      wifi: "Wi-Fi", network: "Rede", offline: "Offline", noInternet: "Sem internet", connected: "Conectado",
      signalUnknown: "Sinal desconhecido", signal: (dbm) => `Sinal ${dbm}`, wired: "Cabo",
    },
    memory: {
      label: "Memória", pressure: { normal: "Normal", warn: "Sob pressão", critical: "Pressão alta" },
      total: (s) => `${s} no total`, swapInUse: (s, swap) => `${s} de ${swap} em uso`, noSwap: (swap) => `Nenhum ${swap} em uso`,
      ofMemory: (s) => `${s} de memória`,
    },
    printer: {
      label: "Impressora", stuck: (n) => (n === 1 ? `${n} trabalho travado` : `${n} trabalhos travados`), paused: "Pausada",
      ready: "Pronta", printers: (n) => (n === 1 ? "1 impressora" : `${n} impressoras`),
      waiting: (n) => (n === 1 ? `${n} trabalho na fila` : `${n} trabalhos na fila`),
      pausedCount: (n) => (n === 1 ? `${n} pausada` : `${n} pausadas`),
    },
  },
};
