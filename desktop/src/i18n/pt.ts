import { type Builder, deviceName, settingsAppIn, systemName } from "./shape";

export const portuguese: Builder = (platform) => {
  const device = deviceName(platform, { mac: "Mac", windows: "PC", linux: "computador" });
  const system = systemName(platform);
  return {
    locale: "pt-BR",
    name: "Português (Brasil)",
    device: {
      name: device,
      system,
      adminPill: `Precisa da senha do seu ${device}`,
      swap: "swap",
      signalUnknown: `O ${system} só informa a intensidade do sinal com acesso à localização`,
      settingsApp: settingsAppIn({
        "System Settings": "Ajustes do Sistema", "System Preferences": "Preferências do Sistema", Settings: "Configurações",
      }),
    },
    common: {
      back: "Voltar", notNow: "Agora não", tryAgain: "Tentar de novo", trying: "Tentando…", cancel: "Cancelar",
      remove: "Remover", done: "Pronto", skip: "Pular", skipped: "Pulado", undo: "Desfazer", undoing: "Desfazendo…",
      undone: "Desfeito", opening: "Abrindo…", checking: "Verificando…", connecting: "Conectando…",
      updateNow: "Atualizar agora", updating: "Atualizando…", on: "Ativado", off: "Desativado", open: "Abrir",
      history: "Histórico", settings: "Ajustes",
      updateTakesMinutes: "Isso pode levar alguns minutos.",
      updateFailedLong: "A atualização não deu certo. Tente de novo em alguns minutos ou baixe o Tovelo de novo em tovelo.app.",
      updateFailedShort: "A atualização não deu certo. Tente de novo em alguns minutos.",
      updateNotInstalled: "A atualização não foi instalada. Tente de novo mais tarde.",
    },
    time: {
      ago: (s) =>
        s.unit === "now" ? "agora mesmo"
        : s.unit === "minutes" ? `há ${s.count} min`
        : s.unit === "hours" ? `há ${s.count} h`
        : s.count === 1 ? "ontem" : `há ${s.count} dias`,
      fromNow: (s) =>
        s.unit === "now" ? "agora"
        : s.unit === "minutes" ? `em ${s.count} min`
        : s.unit === "hours" ? `em ${s.count} h`
        : s.count === 1 ? "amanhã" : `em ${s.count} dias`,
    },
    sizes: {
      bytes: (v) => `${v} B`, kb: (v) => `${v} KB`, mb: (v) => `${v} MB`, gb: (v) => `${v} GB`,
      tb: (v) => `${v} TB`, percent: (v) => `${v}%`,
    },
    signIn: { welcome: "Boas-vindas ao Tovelo", thatProvider: "esse provedor" },
    quickBar: { label: "Descreva um problema" },
  };
};
