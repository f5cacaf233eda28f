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
    connection: {
      generic: "Não foi possível acessar o servidor do Tovelo. Verifique sua internet.",
      slow: "Ainda conectando. Está demorando mais que o normal; verifique sua internet.",
      notConnected: "Sem conexão. Verifique sua internet e tente de novo.",
      reasons: {
        unreachable: "Não foi possível acessar o servidor. Verifique sua conexão com a internet.",
        refused: "O servidor recusou a conexão.",
        timeout: "O servidor não respondeu a tempo.",
        tls: "Não foi possível criar uma conexão segura com o servidor.",
        rejected: "O servidor rejeitou a conexão.",
        dropped: "A conexão com o servidor caiu.",
        token: "Não foi possível renovar seu login.",
        crashed: "Algo deu errado na conexão do app.",
      },
      tryingNow: "Tentando de novo agora…",
      tryingIn: (seconds) => `Nova tentativa em ${seconds} s`,
      homeTitle: "Não foi possível conectar ao Tovelo agora",
      homeInternetTrying: `Verifique se seu ${device} está conectado à internet. O Tovelo continua tentando.`,
      homeTrying: "O Tovelo continua tentando sozinho.",
      homeInternetStopped: `Verifique se seu ${device} está conectado à internet e toque em “Tentar de novo”.`,
      homeStopped: "Toque em “Tentar de novo”. Se isso continuar, feche o Tovelo e abra de novo.",
    },
    signIn: {
      welcome: "Boas-vindas ao Tovelo", label: "Entrar", title: "Entrar no Tovelo", or: "ou",
      codeIntro: "Vamos enviar um código de 6 dígitos para o seu e-mail. Nenhuma senha para lembrar.",
      emailLabel: "Endereço de e-mail", sendCode: "Enviar código", enterEmail: "Digite seu endereço de e-mail.",
      sixDigits: "O código tem 6 dígitos.", browserTitle: "Termine no navegador",
      waitingBrowser: "Aguardando o navegador…", openAgain: "Abrir de novo", moreTitle: "Só mais um passo",
      codeTitle: "Digite o código", codeSentBefore: "Enviamos um código de 6 dígitos para ", codeSentAfter: ".",
      codeLabel: "Código de 6 dígitos", signIn: "Entrar", newCode: "Enviar novo código", changeEmail: "Trocar e-mail",
      cancelled: "O login foi cancelado.", timedOut: "Demorou demais. Tente de novo.",
      wrongCode: "O código está errado ou expirou. Confira o e-mail ou peça um novo código.",
      thatProvider: "esse provedor",
      browserLine: (p) => `Abrimos ${p} no seu navegador. Entre por lá e depois volte aqui.`,
      failedLine: (p) => `Não foi possível entrar com ${p}. Tente de novo ou use seu e-mail.`,
      moreStepLine: (p) => `${p} não compartilhou um e-mail que possamos confirmar. Digite o seu e enviaremos um código de 6 dígitos; ele serve só para você entrar e para falarmos sobre sua conta.`,
      removeLine: (p) => `Remover ${p}? Esta conta ${p} deixa de ser uma forma de entrar. Os dispositivos já conectados continuam conectados.`,
    },
    home: home.pt(platform),
    scan: scan.pt,
    cards: cards.pt,
    conversation: conversation.pt(platform),
    control: control.pt,
    ui: ui.pt,
    attachments: attachments.pt,
    settings: settingsWords.pt(platform),
    helper: helperWords.pt(platform),
    quickBar: { label: "Descreva um problema" },
    functions: functionsIn.pt(platform),
  };
};
