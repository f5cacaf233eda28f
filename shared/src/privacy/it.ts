import { POLICY_VERSION, type PolicyOwner, type PrivacyPolicy } from "./policy";

export const italian = ({ name, contact }: PolicyOwner): PrivacyPolicy => ({
  version: POLICY_VERSION,
  translates: POLICY_VERSION,
  appliesNote: "Questa è una traduzione. Dove differisce dalla versione inglese, vale la versione inglese.",
  title: "Informativa sulla privacy",
  intro: "Tovelo ti aiuta a trovare e risolvere i problemi del computer insieme a un servizio di IA online. Questa informativa spiega cosa l'app invia a quel servizio, cosa tiene per sé e come cancellare tutto.",
  sections: [
    {
      title: "Chi gestisce il servizio",
      bullets: [
        `Il servizio Tovelo è gestito da ${name}. Le domande sui tuoi dati vanno a ${contact}.`,
        "L'app funziona sul tuo computer; al servizio vanno solo le parti indicate qui sotto.",
      ],
    },
    {
      title: "Cosa lascia il tuo computer",
      bullets: [
        "Ciò che scrivi quando descrivi un problema o rispondi all'IA, e le immagini che aggiungi tu.",
        "Brevi risultati dei controlli e delle correzioni dell'app, dopo il filtro per la privacy; mai l'output grezzo di un comando o di uno script.",
        "Un riepilogo del dispositivo: il modello, la versione del sistema, la memoria e il risultato dell'ultimo controllo di salute.",
        "Il tuo indirizzo email e un numero di dispositivo, perché il servizio sappia quale account e quale computer sta aiutando.",
        "Non viene inviato nulla finché non hai effettuato l'accesso, e la sorveglianza della salute in background non invia nulla.",
      ],
    },
    {
      title: "Cosa viene prima sostituito da alias",
      bullets: [
        "Prima di qualsiasi invio, l'app sostituisce il tuo nome utente, la tua cartella Inizio, il nome del computer, il numero di serie, gli indirizzi hardware (MAC), i nomi delle reti Wi-Fi e i nomi delle stampanti con alias, come un segnaposto numerato.",
        "La tabella tra ogni alias e il nome reale resta solo nel database dell'app sul tuo computer, così le risposte ti vengono mostrate di nuovo con i nomi reali.",
      ],
    },
    {
      title: "Cosa non lascia mai il tuo computer",
      bullets: [
        "La tabella degli alias, la cronologia di controlli e modifiche, i dati per annullare una modifica e le tue impostazioni.",
        "Le tue chiavi di accesso, che l'app conserva nel portachiavi del sistema.",
        "I file e le istantanee dello schermo che non hai aggiunto tu.",
      ],
    },
    {
      title: "Cosa conserva il servizio e per quanto",
      bullets: [
        "Il tuo account: l'indirizzo email e i tuoi modi di accesso (codici via email e ogni account Apple, Google o Microsoft collegato).",
        "I tuoi dispositivi e i registri dei problemi affrontati: i messaggi, i risultati inviati come descritto sopra e come si è concluso ogni problema.",
        "Tutto viene conservato finché esiste il tuo account ed eliminato quando elimini l'account.",
      ],
    },
    {
      title: "Chi lo vede",
      bullets: [
        "Il modello di IA che ti risponde legge il problema in corso, nella forma descritta sopra, mentre ti aiuta.",
        `Il personale di ${name} guarda un registro di problema solo quando chiedi aiuto o per mantenere il servizio funzionante e sicuro.`,
        "I tuoi dati non vengono venduti né usati per pubblicità.",
      ],
    },
    {
      title: "Come eliminare il tuo account",
      bullets: [
        "Nell'app apri Impostazioni › Account e scegli Elimina il mio account…. Così vengono eliminati il tuo account, i tuoi dispositivi e i registri dei problemi sul server, oltre alla cronologia e alla tabella degli alias su questo computer.",
        "Se hai effettuato l'accesso con Apple, eliminare l'account chiude anche il collegamento di Tovelo al tuo Apple Account.",
        `Puoi anche chiedere a ${contact} di eliminare il tuo account.`,
      ],
    },
  ],
});
