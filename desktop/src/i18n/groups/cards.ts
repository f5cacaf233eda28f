// Words of the conversation's cards: risk pills and the settings pages a card opens, by the
// names each language's settings app shows.

export type SettingsPage =
  | "printers" | "wifi" | "network" | "battery" | "login_items" | "bluetooth" | "sound" | "displays"
  | "location_privacy" | "software_update" | "storage" | "camera_privacy" | "microphone_privacy"
  | "screen_recording_privacy" | "accessibility" | "appearance" | "keyboard" | "trackpad" | "mouse"
  | "notifications" | "date_time" | "lock_screen" | "control_center" | "screen_time" | "wallpaper" | "desktop_dock";

type OlderPage =
  | "wifi12" | "loginItems12" | "appearance12" | "lockScreen12" | "notifications12" | "wallpaper12" | "dock12"
  | "loginItems14" | "controlCenter15";

export interface CardsWords {
  pills: { risky: string; medium: string; safe: string; cantRestore: string; canUndo: string };
  blocked: { other: string };
  settingsPages: Record<SettingsPage, string>;
  olderPages: Record<OlderPage, string>;
  storageManagement: string;
  openApp: (app: string) => string;
}

type Privacy = "location_privacy" | "camera_privacy" | "microphone_privacy" | "screen_recording_privacy";

// One language's pane names, its "Open …" sentence and its privacy sentences.
function build(
  open: (pane: string) => string,
  panes: Record<Exclude<SettingsPage, Privacy>, string>,
  privacy: Record<Privacy, string>,
  older: Record<OlderPage, string>,
  rest: Omit<CardsWords, "settingsPages" | "olderPages" | "openApp">,
): CardsWords {
  const pages = {} as Record<SettingsPage, string>;
  for (const [page, pane] of Object.entries(panes)) pages[page as SettingsPage] = open(pane);
  Object.assign(pages, privacy);
  const olderPages = {} as Record<OlderPage, string>;
  for (const [key, pane] of Object.entries(older)) olderPages[key as OlderPage] = open(pane);
  return { ...rest, settingsPages: pages, olderPages, openApp: open };
}

export const cards: Record<"en" | "de" | "fr" | "es" | "it" | "pt", CardsWords> = {
  en: build((p) => `Open ${p}`, {
    printers: "Printers & Scanners", wifi: "Wi-Fi", network: "Network", battery: "Battery",
    login_items: "Login Items & Extensions", bluetooth: "Bluetooth", sound: "Sound", displays: "Displays",
    software_update: "Software Update", storage: "Storage", accessibility: "Accessibility", appearance: "Appearance",
    keyboard: "Keyboard", trackpad: "Trackpad", mouse: "Mouse", notifications: "Notifications", date_time: "Date & Time",
    lock_screen: "Lock Screen", control_center: "Menu Bar", screen_time: "Screen Time", wallpaper: "Wallpaper",
    desktop_dock: "Desktop & Dock",
  }, {
    location_privacy: "Choose which apps can use your location",
    camera_privacy: "Choose which apps can use the camera",
    microphone_privacy: "Choose which apps can use the microphone",
    screen_recording_privacy: "Choose which apps can record the screen",
  }, {
    wifi12: "Network", loginItems12: "Users & Groups", appearance12: "General", lockScreen12: "Security & Privacy",
    notifications12: "Notifications & Focus", wallpaper12: "Desktop & Screen Saver", dock12: "Dock & Menu Bar",
    loginItems14: "Login Items", controlCenter15: "Control Center",
  }, {
    pills: { risky: "Risky", medium: "Medium risk", safe: "Safe", cantRestore: "Can't be restored", canUndo: "Can be undone" },
    blocked: { other: "This couldn't be done right now. Nothing changed." },
    storageManagement: "Storage Management",
  }),
  de: build((p) => `${p} öffnen`, {
    printers: "Drucker & Scanner", wifi: "WLAN", network: "Netzwerk", battery: "Batterie",
    login_items: "Anmeldeobjekte & Erweiterungen", bluetooth: "Bluetooth", sound: "Ton", displays: "Displays",
    software_update: "Softwareupdate", storage: "Speicher", accessibility: "Bedienungshilfen", appearance: "Erscheinungsbild",
    keyboard: "Tastatur", trackpad: "Trackpad", mouse: "Maus", notifications: "Mitteilungen", date_time: "Datum & Uhrzeit",
    lock_screen: "Sperrbildschirm", control_center: "Menüleiste", screen_time: "Bildschirmzeit", wallpaper: "Hintergrundbild",
    desktop_dock: "Schreibtisch & Dock",
  }, {
    location_privacy: "Wähle, welche Apps deinen Standort verwenden dürfen",
    camera_privacy: "Wähle, welche Apps die Kamera verwenden dürfen",
    microphone_privacy: "Wähle, welche Apps das Mikrofon verwenden dürfen",
    screen_recording_privacy: "Wähle, welche Apps den Bildschirm aufnehmen dürfen",
  }, {
    wifi12: "Netzwerk", loginItems12: "Benutzer:innen & Gruppen", appearance12: "Allgemein", lockScreen12: "Sicherheit",
    notifications12: "Mitteilungen & Fokus", wallpaper12: "Schreibtisch & Bildschirmschoner", dock12: "Dock & Menüleiste",
    loginItems14: "Anmeldeobjekte", controlCenter15: "Kontrollzentrum",
  }, {
    pills: { risky: "Riskant", medium: "Mittleres Risiko", safe: "Sicher", cantRestore: "Nicht wiederherstellbar", canUndo: "Lässt sich widerrufen" },
    blocked: { other: "Das ging gerade nicht. Es wurde nichts geändert." },
    storageManagement: "Speicherverwaltung",
  }),
  fr: build((p) => `Ouvrir ${p}`, {
    printers: "Imprimantes et scanners", wifi: "Wi-Fi", network: "Réseau", battery: "Batterie",
    login_items: "Ouverture et extensions", bluetooth: "Bluetooth", sound: "Son", displays: "Moniteurs",
    software_update: "Mise à jour de logiciels", storage: "Stockage", accessibility: "Accessibilité", appearance: "Apparence",
    keyboard: "Clavier", trackpad: "Trackpad", mouse: "Souris", notifications: "Notifications", date_time: "Date et heure",
    lock_screen: "Écran verrouillé", control_center: "Barre des menus", screen_time: "Temps d'écran", wallpaper: "Fond d'écran",
    desktop_dock: "Bureau et Dock",
  }, {
    location_privacy: "Choisir les apps qui peuvent utiliser votre position",
    camera_privacy: "Choisir les apps qui peuvent utiliser la caméra",
    microphone_privacy: "Choisir les apps qui peuvent utiliser le micro",
    screen_recording_privacy: "Choisir les apps qui peuvent enregistrer l'écran",
  }, {
    wifi12: "Réseau", loginItems12: "Utilisateurs et groupes", appearance12: "Général", lockScreen12: "Sécurité et confidentialité",
    notifications12: "Notifications et Concentration", wallpaper12: "Bureau et économiseur d'écran", dock12: "Dock et barre des menus",
    loginItems14: "Ouverture", controlCenter15: "Centre de contrôle",
  }, {
    pills: { risky: "Risqué", medium: "Risque moyen", safe: "Sans risque", cantRestore: "Irréversible", canUndo: "Annulable" },
    blocked: { other: "Impossible pour le moment. Rien n'a été modifié." },
    storageManagement: "Gestion du stockage",
  }),
  es: build((p) => `Abrir ${p}`, {
    printers: "Impresoras y escáneres", wifi: "Wi-Fi", network: "Red", battery: "Batería",
    login_items: "Ítems de inicio y extensiones", bluetooth: "Bluetooth", sound: "Sonido", displays: "Pantallas",
    software_update: "Actualización de software", storage: "Almacenamiento", accessibility: "Accesibilidad", appearance: "Apariencia",
    keyboard: "Teclado", trackpad: "Trackpad", mouse: "Ratón", notifications: "Notificaciones", date_time: "Fecha y hora",
    lock_screen: "Pantalla bloqueada", control_center: "Barra de menús", screen_time: "Tiempo de uso", wallpaper: "Fondo de pantalla",
    desktop_dock: "Escritorio y Dock",
  }, {
    location_privacy: "Elige qué apps pueden usar tu ubicación",
    camera_privacy: "Elige qué apps pueden usar la cámara",
    microphone_privacy: "Elige qué apps pueden usar el micrófono",
    screen_recording_privacy: "Elige qué apps pueden grabar la pantalla",
  }, {
    wifi12: "Red", loginItems12: "Usuarios y grupos", appearance12: "General", lockScreen12: "Seguridad y privacidad",
    notifications12: "Notificaciones y concentración", wallpaper12: "Escritorio y salvapantallas", dock12: "Dock y barra de menús",
    loginItems14: "Ítems de inicio", controlCenter15: "Centro de control",
  }, {
    pills: { risky: "Arriesgado", medium: "Riesgo medio", safe: "Seguro", cantRestore: "No se puede restaurar", canUndo: "Se puede deshacer" },
    blocked: { other: "Ahora mismo no se pudo hacer. No se cambió nada." },
    storageManagement: "Gestión del almacenamiento",
  }),
  it: build((p) => `Apri ${p}`, {
    printers: "Stampanti e Scanner", wifi: "Wi-Fi", network: "Rete", battery: "Batteria",
    login_items: "Elementi login ed estensioni", bluetooth: "Bluetooth", sound: "Suono", displays: "Monitor",
    software_update: "Aggiornamento Software", storage: "Spazio di archiviazione", accessibility: "Accessibilità", appearance: "Aspetto",
    keyboard: "Tastiera", trackpad: "Trackpad", mouse: "Mouse", notifications: "Notifiche", date_time: "Data e ora",
    lock_screen: "Blocco schermo", control_center: "Barra dei menu", screen_time: "Tempo di utilizzo", wallpaper: "Sfondo",
    desktop_dock: "Scrivania e Dock",
  }, {
    location_privacy: "Scegli quali app possono usare la tua posizione",
    camera_privacy: "Scegli quali app possono usare la fotocamera",
    microphone_privacy: "Scegli quali app possono usare il microfono",
    screen_recording_privacy: "Scegli quali app possono registrare lo schermo",
  }, {
    wifi12: "Rete", loginItems12: "Utenti e gruppi", appearance12: "Generali", lockScreen12: "Sicurezza e Privacy",
    notifications12: "Notifiche e Full immersion", wallpaper12: "Scrivania e salvaschermo", dock12: "Dock e barra dei menu",
    loginItems14: "Elementi login", controlCenter15: "Centro di Controllo",
  }, {
    pills: { risky: "Rischioso", medium: "Rischio medio", safe: "Sicuro", cantRestore: "Non ripristinabile", canUndo: "Annullabile" },
    blocked: { other: "Non è stato possibile farlo adesso. Non è cambiato nulla." },
    storageManagement: "Gestione spazio",
  }),
  pt: build((p) => `Abrir ${p}`, {
    printers: "Impressoras e Scanners", wifi: "Wi-Fi", network: "Rede", battery: "Bateria",
    login_items: "Itens de Início e Extensões", bluetooth: "Bluetooth", sound: "Som", displays: "Telas",
    software_update: "Atualização de Software", storage: "Armazenamento", accessibility: "Acessibilidade", appearance: "Aparência",
    keyboard: "Teclado", trackpad: "Trackpad", mouse: "Mouse", notifications: "Notificações", date_time: "Data e Hora",
    lock_screen: "Tela Bloqueada", control_center: "Barra de Menus", screen_time: "Tempo de Uso", wallpaper: "Papel de Parede",
    desktop_dock: "Mesa e Dock",
  }, {
    location_privacy: "Escolha quais apps podem usar sua localização",
    camera_privacy: "Escolha quais apps podem usar a câmera",
    microphone_privacy: "Escolha quais apps podem usar o microfone",
    screen_recording_privacy: "Escolha quais apps podem gravar a tela",
  }, {
    wifi12: "Rede", loginItems12: "Usuários e Grupos", appearance12: "Geral", lockScreen12: "Segurança e Privacidade",
    notifications12: "Notificações e Foco", wallpaper12: "Mesa e Protetor de Tela", dock12: "Dock e Barra de Menus",
    loginItems14: "Itens de Início", controlCenter15: "Central de Controle",
  }, {
    pills: { risky: "Arriscado", medium: "Risco médio", safe: "Seguro", cantRestore: "Não pode ser restaurado", canUndo: "Pode ser desfeito" },
    blocked: { other: "Não foi possível fazer isso agora. Nada foi alterado." },
    storageManagement: "Gerenciamento de Armazenamento",
  }),
};
