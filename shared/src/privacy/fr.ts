import { POLICY_VERSION, type PolicyOwner, type PrivacyPolicy } from "./policy";

export const french = ({ name, contact }: PolicyOwner): PrivacyPolicy => ({
  version: POLICY_VERSION,
  translates: POLICY_VERSION,
  appliesNote: "Ceci est une traduction. En cas de différence, la version anglaise fait foi.",
  title: "Politique de confidentialité",
  intro: "Tovelo vous aide à trouver et corriger les problèmes de votre ordinateur avec un service d'IA en ligne. Cette politique indique ce que l'app envoie à ce service, ce qu'elle garde pour elle et comment tout supprimer.",
  sections: [
    {
      title: "Qui exploite le service",
      bullets: [
        `Le service Tovelo est exploité par ${name}. Les questions sur vos données sont à adresser à ${contact}.`,
        "L'app elle-même fonctionne sur votre ordinateur ; seuls les éléments cités ci-dessous vont au service.",
      ],
    },
    {
      title: "Ce qui quitte votre ordinateur",
      bullets: [
        "Ce que vous tapez pour décrire un problème ou répondre à l'IA, et les images que vous ajoutez vous-même.",
        "De courts résultats des vérifications et corrections de l'app, après passage du filtre de confidentialité ; jamais la sortie brute d'une commande ou d'un script.",
        "Un résumé de l'appareil : le modèle, la version du système, la mémoire et le résultat du dernier bilan de santé.",
        "Votre adresse e-mail et un numéro d'appareil, pour que le service sache à quel compte et à quel ordinateur il vient en aide.",
        "Rien n'est envoyé tant que vous êtes déconnecté, et la surveillance de santé en arrière-plan n'envoie rien.",
      ],
    },
    {
      title: "Ce qui est d'abord remplacé par des alias",
      bullets: [
        "Avant tout envoi, l'app remplace votre nom d'utilisateur, votre dossier personnel, le nom de l'ordinateur, son numéro de série, les adresses matérielles (MAC), les noms des réseaux Wi-Fi et les noms des imprimantes par des alias, par exemple un repère numéroté.",
        "La correspondance entre chaque alias et le vrai nom reste uniquement dans la base de données de l'app sur votre ordinateur, afin de vous montrer les réponses avec les vrais noms.",
      ],
    },
    {
      title: "Ce qui ne quitte jamais votre ordinateur",
      bullets: [
        "La table des alias, votre historique des vérifications et modifications, les données nécessaires pour annuler une modification et vos réglages.",
        "Vos clés de connexion, que l'app garde dans le trousseau de votre système.",
        "Les fichiers et captures d'écran que vous n'avez pas ajoutés vous-même.",
      ],
    },
    {
      title: "Ce que le service conserve, et combien de temps",
      bullets: [
        "Votre compte : l'adresse e-mail et vos moyens de connexion (codes par e-mail et tout compte Apple, Google ou Microsoft associé).",
        "Vos appareils et les dossiers des problèmes traités : les messages, les résultats envoyés comme décrit plus haut et la façon dont chaque problème s'est terminé.",
        "Le tout est conservé tant que votre compte existe, et supprimé quand vous supprimez le compte.",
      ],
    },
    {
      title: "Qui y a accès",
      bullets: [
        "Le modèle d'IA qui vous répond lit le problème en cours, sous la forme décrite plus haut, pendant qu'il vous aide.",
        `Les équipes de ${name} ne consultent un dossier de problème que si vous demandez de l'aide ou pour garder le service en état de marche et sûr.`,
        "Vos données ne sont ni vendues ni utilisées pour de la publicité.",
      ],
    },
    {
      title: "Comment supprimer votre compte",
      bullets: [
        "Dans l'app, ouvrez Réglages › Compte et choisissez Supprimer mon compte…. Cela supprime votre compte, vos appareils et vos dossiers de problèmes sur le serveur, ainsi que l'historique et la table des alias sur cet ordinateur.",
        "Si vous vous êtes connecté avec Apple, la suppression met aussi fin à la connexion de Tovelo à votre compte Apple.",
        `Vous pouvez aussi demander à ${contact} de supprimer votre compte.`,
      ],
    },
  ],
});
