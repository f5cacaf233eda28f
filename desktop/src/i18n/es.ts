import { type Builder, deviceName, settingsAppIn, systemName } from "./shape";

const nb = "\u00a0";

export const spanish: Builder = (platform) => {
  const device = deviceName(platform, { mac: "Mac", windows: "equipo", linux: "equipo" });
  const system = systemName(platform);
  return {
    locale: "es-ES",
    name: "Español",
    device: {
      name: device,
      system,
      adminPill: platform === "macos" ? "Necesita la contraseña de tu Mac" : "Necesita la contraseña de tu equipo",
      swap: "intercambio",
      signalUnknown: `${system} solo muestra la intensidad de la señal con acceso a la ubicación`,
      settingsApp: settingsAppIn({
        "System Settings": "Ajustes del Sistema", "System Preferences": "Preferencias del Sistema", Settings: "Configuración",
      }),
    },
    common: {
      back: "Atrás", notNow: "Ahora no", tryAgain: "Reintentar", trying: "Reintentando…", cancel: "Cancelar",
      remove: "Quitar", done: "Hecho", skip: "Omitir", skipped: "Omitido", undo: "Deshacer", undoing: "Deshaciendo…",
      undone: "Deshecho", opening: "Abriendo…", checking: "Comprobando…", connecting: "Conectando…",
      updateNow: "Actualizar ahora", updating: "Actualizando…", on: "Sí", off: "No", open: "Abrir",
      history: "Historial", settings: "Ajustes",
      updateTakesMinutes: "Esto puede tardar unos minutos.",
      updateFailedLong: "La actualización no ha funcionado. Vuelve a intentarlo en unos minutos o descarga Tovelo de nuevo en tovelo.app.",
      updateFailedShort: "La actualización no ha funcionado. Vuelve a intentarlo en unos minutos.",
      updateNotInstalled: "La actualización no se ha instalado. Inténtalo más tarde.",
    },
    time: {
      ago: (s) =>
        s.unit === "now" ? "ahora mismo"
        : s.unit === "minutes" ? `hace ${s.count} min`
        : s.unit === "hours" ? `hace ${s.count} h`
        : s.count === 1 ? "ayer" : `hace ${s.count} días`,
      fromNow: (s) =>
        s.unit === "now" ? "ahora"
        : s.unit === "minutes" ? `dentro de ${s.count} min`
        : s.unit === "hours" ? `dentro de ${s.count} h`
        : s.count === 1 ? "mañana" : `dentro de ${s.count} días`,
    },
    sizes: {
      bytes: (v) => `${v} B`, kb: (v) => `${v} KB`, mb: (v) => `${v} MB`, gb: (v) => `${v} GB`,
      tb: (v) => `${v} TB`, percent: (v) => `${v}${nb}%`,
    },
    signIn: { welcome: "Te damos la bienvenida a Tovelo", thatProvider: "ese proveedor" },
    quickBar: { label: "Describe un problema" },
  };
};
