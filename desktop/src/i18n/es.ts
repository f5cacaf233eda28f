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
    connection: {
      generic: "No se puede contactar con el servidor de Tovelo. Revisa tu conexión a internet.",
      slow: "Sigue conectando. Está tardando más de lo normal; revisa tu conexión a internet.",
      notConnected: "Sin conexión. Revisa tu conexión a internet y vuelve a intentarlo.",
      reasons: {
        unreachable: "No se ha podido contactar con el servidor. Revisa tu conexión a internet.",
        refused: "El servidor ha rechazado la conexión.",
        timeout: "El servidor no ha respondido a tiempo.",
        tls: "No se ha podido establecer una conexión segura con el servidor.",
        rejected: "El servidor no ha aceptado la conexión.",
        dropped: "Se ha perdido la conexión con el servidor.",
        token: "No se ha podido renovar tu sesión.",
        crashed: "Algo ha fallado en la conexión de la app.",
      },
      tryingNow: "Reintentando ahora…",
      tryingIn: (seconds) => `Nuevo intento en ${seconds} s`,
      homeTitle: "Ahora mismo no se puede conectar con Tovelo",
      homeInternetTrying: `Comprueba que tu ${device} está conectado a internet. Tovelo lo sigue intentando.`,
      homeTrying: "Tovelo lo sigue intentando por su cuenta.",
      homeInternetStopped: `Comprueba que tu ${device} está conectado a internet y pulsa «Reintentar».`,
      homeStopped: "Pulsa «Reintentar». Si vuelve a pasar, cierra Tovelo y ábrelo de nuevo.",
    },
    signIn: {
      welcome: "Te damos la bienvenida a Tovelo", label: "Iniciar sesión", title: "Inicia sesión en Tovelo", or: "o",
      codeIntro: "Te enviaremos un código de 6 dígitos por correo. Sin contraseñas que recordar.",
      emailLabel: "Correo electrónico", sendCode: "Enviar código", enterEmail: "Escribe tu correo electrónico.",
      sixDigits: "El código tiene 6 dígitos.", browserTitle: "Termina en el navegador",
      waitingBrowser: "Esperando al navegador…", openAgain: "Volver a abrir", moreTitle: "Un paso más",
      codeTitle: "Escribe el código", codeSentBefore: "Hemos enviado un código de 6 dígitos a ", codeSentAfter: ".",
      codeLabel: "Código de 6 dígitos", signIn: "Iniciar sesión", newCode: "Enviar un código nuevo", changeEmail: "Cambiar correo",
      cancelled: "Se ha cancelado el inicio de sesión.", timedOut: "Ha tardado demasiado. Vuelve a intentarlo.",
      wrongCode: "El código no es correcto o ha caducado. Revisa el correo o pide un código nuevo.",
      thatProvider: "ese proveedor",
      browserLine: (p) => `Hemos abierto ${p} en tu navegador. Inicia sesión allí y vuelve aquí.`,
      failedLine: (p) => `No se ha podido iniciar sesión con ${p}. Vuelve a intentarlo o usa tu correo.`,
      moreStepLine: (p) => `${p} no ha compartido un correo que podamos confirmar. Escribe el tuyo y te enviaremos un código de 6 dígitos; solo lo usamos para iniciar sesión y escribirte sobre tu cuenta.`,
      removeLine: (p) => `¿Quitar ${p}? Esta cuenta de ${p} deja de ser una forma de iniciar sesión. Los dispositivos con la sesión iniciada la mantienen.`,
    },
    home: home.es(platform),
    scan: scan.es,
    cards: cards.es,
    conversation: conversation.es(platform),
    control: control.es,
    ui: ui.es,
    attachments: attachments.es,
    settings: settingsWords.es(platform),
    helper: helperWords.es(platform),
    quickBar: { label: "Describe un problema" },
    functions: functionsIn.es(platform),
  };
};
