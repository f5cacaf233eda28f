// Home's words in the six languages; the device word follows the platform.
import type { Platform } from "../../lib/env";
import { deviceName } from "../shape";

export interface HomeWords {
  ask: string; placeholder: string; placeholderWithAttachment: string; send: string; orChoose: string;
  choices: { wifi: string; printer: string; slow: string; whole: string };
  diskFullTitle: string; diskFullBody: string; freeUpSpace: string; diskFullProblem: string;
  diskFaultTitle: string; diskFaultBody: string; tellMeMore: string; diskFaultProblem: string;
  batteryTitle: string; batteryBody: string; batteryProblem: string;
  busyTitle: (app: string) => string; busyBody: string; busyProblem: (app: string) => string;
  updateTitle: string; updateBody: string; tooOldTitle: string; tooOldBody: string; blockedTitle: string;
  offlineTitle: string; offlineBody: string; fixInternet: string; fixInternetNote: string;
}

export const home: Record<"en" | "de" | "fr" | "es" | "it" | "pt", (platform: Platform) => HomeWords> = {
  en: (platform) => {
    const d = deviceName(platform, { mac: "Mac", windows: "PC", linux: "computer" });
    return {
      ask: `What's wrong with your ${d}?`,
      placeholder: "Type it here, in your own words",
      placeholderWithAttachment: "Add a few words about it",
      send: "Send",
      orChoose: "Or choose one:",
      choices: {
        wifi: "My Wi-Fi keeps cutting out", printer: "My printer won't print", slow: `My ${d} is slow`,
        whole: `Check my whole ${d}`,
      },
      diskFullTitle: `Your ${d} is almost out of space`,
      diskFullBody: "That can make it slow and stop photos and email from saving.",
      freeUpSpace: "Free up space",
      diskFullProblem: `Free up space on my ${d}`,
      diskFaultTitle: `Your ${d}'s disk is reporting a problem`,
      diskFaultBody: "Back up your photos and files soon.",
      tellMeMore: "Tell me more",
      diskFaultProblem: "My disk reports a problem",
      batteryTitle: `Your ${d}'s battery needs service`,
      batteryBody: `It may run down fast or turn the ${d} off without warning.`,
      batteryProblem: `My ${d}'s battery says it needs service`,
      busyTitle: (app) => `${app} has been busy for half an hour`,
      busyBody: `That can make your ${d} slow and warm.`,
      busyProblem: (app) => `${app} has kept my ${d} busy for half an hour`,
      updateTitle: "A new version of Tovelo is ready",
      updateBody: "The update is free, and Tovelo opens again by itself when it's done.",
      tooOldTitle: "Tovelo needs an update",
      tooOldBody: "This version is too old to connect. The update is free, and Tovelo opens again by itself when it's done.",
      blockedTitle: "Tovelo can't connect",
      offlineTitle: `Your ${d} isn't connected to the internet`,
      offlineBody: "Tovelo needs the internet to talk with you, but it can still try to fix the connection on its own.",
      fixInternet: "Fix my internet connection",
      fixInternetNote: "Free. You decide what it changes.",
    };
  },
  de: (platform) => {
    const d = deviceName(platform, { mac: "Mac", windows: "PC", linux: "Computer" });
    return {
      ask: `Was ist mit deinem ${d} los?`,
      placeholder: "Schreib es hier, in deinen eigenen Worten",
      placeholderWithAttachment: "Schreib ein paar Worte dazu",
      send: "Senden",
      orChoose: "Oder wähle etwas aus:",
      choices: {
        wifi: "Mein WLAN bricht immer wieder ab", printer: "Mein Drucker druckt nicht", slow: `Mein ${d} ist langsam`,
        whole: `Prüfe meinen ganzen ${d}`,
      },
      diskFullTitle: `Dein ${d} hat fast keinen Platz mehr`,
      diskFullBody: "Das kann ihn langsam machen und verhindern, dass Fotos und E-Mails gespeichert werden.",
      freeUpSpace: "Platz schaffen",
      diskFullProblem: `Schaffe Platz auf meinem ${d}`,
      diskFaultTitle: `Die Festplatte deines ${d}s meldet ein Problem`,
      diskFaultBody: "Sichere bald deine Fotos und Dateien.",
      tellMeMore: "Mehr erfahren",
      diskFaultProblem: "Meine Festplatte meldet ein Problem",
      batteryTitle: `Die Batterie deines ${d}s braucht einen Service`,
      batteryBody: `Sie kann sich schnell entladen oder den ${d} ohne Warnung ausschalten.`,
      batteryProblem: `Die Batterie meines ${d}s meldet, dass sie einen Service braucht`,
      busyTitle: (app) => `${app} ist seit einer halben Stunde beschäftigt`,
      busyBody: `Das kann deinen ${d} langsam und warm machen.`,
      busyProblem: (app) => `${app} hält meinen ${d} seit einer halben Stunde beschäftigt`,
      updateTitle: "Eine neue Version von Tovelo ist bereit",
      updateBody: "Das Update ist kostenlos, und Tovelo öffnet sich danach von selbst wieder.",
      tooOldTitle: "Tovelo braucht ein Update",
      tooOldBody: "Diese Version ist zu alt, um sich zu verbinden. Das Update ist kostenlos, und Tovelo öffnet sich danach von selbst wieder.",
      blockedTitle: "Tovelo kann sich nicht verbinden",
      offlineTitle: `Dein ${d} ist nicht mit dem Internet verbunden`,
      offlineBody: "Tovelo braucht das Internet, um mit dir zu sprechen, kann aber trotzdem selbst versuchen, die Verbindung zu reparieren.",
      fixInternet: "Meine Internetverbindung reparieren",
      fixInternetNote: "Kostenlos. Du entscheidest, was geändert wird.",
    };
  },
  fr: (platform) => {
    const d = deviceName(platform, { mac: "Mac", windows: "PC", linux: "ordinateur" });
    return {
      ask: `Quel est le problème avec votre ${d} ?`,
      placeholder: "Décrivez-le ici, avec vos mots",
      placeholderWithAttachment: "Ajoutez quelques mots à ce sujet",
      send: "Envoyer",
      orChoose: "Ou choisissez :",
      choices: {
        wifi: "Mon Wi-Fi se coupe sans arrêt", printer: "Mon imprimante n'imprime pas", slow: `Mon ${d} est lent`,
        whole: `Vérifier tout mon ${d}`,
      },
      diskFullTitle: `Votre ${d} n'a presque plus d'espace`,
      diskFullBody: "Il peut devenir lent et ne plus enregistrer vos photos et vos e-mails.",
      freeUpSpace: "Libérer de l'espace",
      diskFullProblem: `Libérer de l'espace sur mon ${d}`,
      diskFaultTitle: `Le disque de votre ${d} signale un problème`,
      diskFaultBody: "Sauvegardez bientôt vos photos et vos fichiers.",
      tellMeMore: "En savoir plus",
      diskFaultProblem: "Mon disque signale un problème",
      batteryTitle: `La batterie de votre ${d} doit être réparée`,
      batteryBody: `Elle peut se vider vite ou éteindre le ${d} sans prévenir.`,
      batteryProblem: `La batterie de mon ${d} indique qu'elle doit être réparée`,
      busyTitle: (app) => `${app} est occupé depuis une demi-heure`,
      busyBody: `Votre ${d} peut devenir lent et chauffer.`,
      busyProblem: (app) => `${app} occupe mon ${d} depuis une demi-heure`,
      updateTitle: "Une nouvelle version de Tovelo est prête",
      updateBody: "La mise à jour est gratuite, et Tovelo se rouvre tout seul une fois terminée.",
      tooOldTitle: "Tovelo doit être mis à jour",
      tooOldBody: "Cette version est trop ancienne pour se connecter. La mise à jour est gratuite, et Tovelo se rouvre tout seul une fois terminée.",
      blockedTitle: "Tovelo ne peut pas se connecter",
      offlineTitle: `Votre ${d} n'est pas connecté à Internet`,
      offlineBody: "Tovelo a besoin d'Internet pour discuter avec vous, mais il peut quand même essayer de réparer la connexion tout seul.",
      fixInternet: "Réparer ma connexion Internet",
      fixInternetNote: "Gratuit. Vous décidez de ce qui est modifié.",
    };
  },
  es: (platform) => {
    const d = deviceName(platform, { mac: "Mac", windows: "equipo", linux: "equipo" });
    return {
      ask: `¿Qué le pasa a tu ${d}?`,
      placeholder: "Escríbelo aquí, con tus palabras",
      placeholderWithAttachment: "Añade unas palabras sobre ello",
      send: "Enviar",
      orChoose: "O elige una opción:",
      choices: {
        wifi: "Mi wifi se corta a cada rato", printer: "Mi impresora no imprime", slow: `Mi ${d} va lento`,
        whole: `Revisa todo mi ${d}`,
      },
      diskFullTitle: `Tu ${d} casi no tiene espacio`,
      diskFullBody: "Eso puede volverlo lento e impedir que se guarden fotos y correos.",
      freeUpSpace: "Liberar espacio",
      diskFullProblem: `Libera espacio en mi ${d}`,
      diskFaultTitle: `El disco de tu ${d} informa de un problema`,
      diskFaultBody: "Haz pronto una copia de seguridad de tus fotos y archivos.",
      tellMeMore: "Cuéntame más",
      diskFaultProblem: "Mi disco informa de un problema",
      batteryTitle: `La batería de tu ${d} necesita servicio técnico`,
      batteryBody: `Puede agotarse rápido o apagar el ${d} sin avisar.`,
      batteryProblem: `La batería de mi ${d} dice que necesita servicio técnico`,
      busyTitle: (app) => `${app} lleva media hora ocupada`,
      busyBody: `Eso puede volver tu ${d} lento y caliente.`,
      busyProblem: (app) => `${app} lleva media hora ocupando mi ${d}`,
      updateTitle: "Hay una nueva versión de Tovelo lista",
      updateBody: "La actualización es gratuita y Tovelo se vuelve a abrir solo cuando termina.",
      tooOldTitle: "Tovelo necesita una actualización",
      tooOldBody: "Esta versión es demasiado antigua para conectarse. La actualización es gratuita y Tovelo se vuelve a abrir solo cuando termina.",
      blockedTitle: "Tovelo no puede conectarse",
      offlineTitle: `Tu ${d} no está conectado a internet`,
      offlineBody: "Tovelo necesita internet para hablar contigo, pero aun así puede intentar arreglar la conexión por su cuenta.",
      fixInternet: "Arreglar mi conexión a internet",
      fixInternetNote: "Gratis. Tú decides qué cambia.",
    };
  },
  it: (platform) => {
    const d = deviceName(platform, { mac: "Mac", windows: "PC", linux: "computer" });
    return {
      ask: `Che problema ha il tuo ${d}?`,
      placeholder: "Scrivilo qui, con parole tue",
      placeholderWithAttachment: "Aggiungi qualche parola",
      send: "Invia",
      orChoose: "Oppure scegli:",
      choices: {
        wifi: "Il mio Wi-Fi continua a cadere", printer: "La mia stampante non stampa", slow: `Il mio ${d} è lento`,
        whole: `Controlla tutto il mio ${d}`,
      },
      diskFullTitle: `Il tuo ${d} ha quasi finito lo spazio`,
      diskFullBody: "Può diventare lento e non salvare più foto ed email.",
      freeUpSpace: "Libera spazio",
      diskFullProblem: `Libera spazio sul mio ${d}`,
      diskFaultTitle: `Il disco del tuo ${d} segnala un problema`,
      diskFaultBody: "Fai presto un backup di foto e file.",
      tellMeMore: "Dimmi di più",
      diskFaultProblem: "Il mio disco segnala un problema",
      batteryTitle: `La batteria del tuo ${d} richiede assistenza`,
      batteryBody: `Può scaricarsi in fretta o spegnere il ${d} senza preavviso.`,
      batteryProblem: `La batteria del mio ${d} dice che richiede assistenza`,
      busyTitle: (app) => `${app} è occupata da mezz'ora`,
      busyBody: `Può rendere il tuo ${d} lento e caldo.`,
      busyProblem: (app) => `${app} tiene occupato il mio ${d} da mezz'ora`,
      updateTitle: "È pronta una nuova versione di Tovelo",
      updateBody: "L'aggiornamento è gratuito e Tovelo si riapre da solo quando ha finito.",
      tooOldTitle: "Tovelo ha bisogno di un aggiornamento",
      tooOldBody: "Questa versione è troppo vecchia per connettersi. L'aggiornamento è gratuito e Tovelo si riapre da solo quando ha finito.",
      blockedTitle: "Tovelo non riesce a connettersi",
      offlineTitle: `Il tuo ${d} non è connesso a internet`,
      offlineBody: "Tovelo ha bisogno di internet per parlare con te, ma può comunque provare a riparare la connessione da solo.",
      fixInternet: "Ripara la mia connessione a internet",
      fixInternetNote: "Gratis. Decidi tu cosa cambia.",
    };
  },
  pt: (platform) => {
    const d = deviceName(platform, { mac: "Mac", windows: "PC", linux: "computador" });
    return {
      ask: `O que há de errado com o seu ${d}?`,
      placeholder: "Escreva aqui, com suas palavras",
      placeholderWithAttachment: "Escreva algumas palavras sobre isso",
      send: "Enviar",
      orChoose: "Ou escolha uma opção:",
      choices: {
        wifi: "Meu Wi-Fi vive caindo", printer: "Minha impressora não imprime", slow: `Meu ${d} está lento`,
        whole: `Verificar meu ${d} inteiro`,
      },
      diskFullTitle: `Seu ${d} está quase sem espaço`,
      diskFullBody: "Isso pode deixá-lo lento e impedir que fotos e e-mails sejam salvos.",
      freeUpSpace: "Liberar espaço",
      diskFullProblem: `Liberar espaço no meu ${d}`,
      diskFaultTitle: `O disco do seu ${d} está relatando um problema`,
      diskFaultBody: "Faça backup das suas fotos e arquivos em breve.",
      tellMeMore: "Saiba mais",
      diskFaultProblem: "Meu disco relata um problema",
      batteryTitle: `A bateria do seu ${d} precisa de assistência`,
      batteryBody: `Ela pode descarregar rápido ou desligar o ${d} sem aviso.`,
      batteryProblem: `A bateria do meu ${d} diz que precisa de assistência`,
      busyTitle: (app) => `${app} está ocupado há meia hora`,
      busyBody: `Isso pode deixar seu ${d} lento e quente.`,
      busyProblem: (app) => `${app} está ocupando meu ${d} há meia hora`,
      updateTitle: "Uma nova versão do Tovelo está pronta",
      updateBody: "A atualização é gratuita, e o Tovelo abre de novo sozinho quando terminar.",
      tooOldTitle: "O Tovelo precisa de uma atualização",
      tooOldBody: "Esta versão é antiga demais para se conectar. A atualização é gratuita, e o Tovelo abre de novo sozinho quando terminar.",
      blockedTitle: "O Tovelo não consegue se conectar",
      offlineTitle: `Seu ${d} não está conectado à internet`,
      offlineBody: "O Tovelo precisa da internet para conversar com você, mas ainda pode tentar consertar a conexão sozinho.",
      fixInternet: "Consertar minha conexão com a internet",
      fixInternetNote: "Grátis. Você decide o que muda.",
    };
  },
};
