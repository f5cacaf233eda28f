// Words of the attachment strip under the bar.

export interface AttachmentsWords {
  label: string; picture: string; text: (lines: number) => string; textSent: string;
  removeOne: (label: string) => string; oneNote: string; onePicture: string; manyNote: string;
  manyOnePicture: string; manyPictures: string; unreadable: string; onlyPngJpeg: string; tooLarge: string;
  onlyPictures: string; tooMany: (max: number) => string;
}

export const attachments: Record<"en" | "de" | "fr" | "es" | "it" | "pt", AttachmentsWords> = {
  en: {
    label: "Attachments", picture: "Picture of your screen",
    text: (n) => `Text you added (${n} ${n === 1 ? "line" : "lines"})`, textSent: "Text you added",
    removeOne: (label) => `Remove ${label}`, oneNote: "It goes with your message.",
    onePicture: "It goes with your message. Check that it shows nothing private.",
    manyNote: "They go with your message.",
    manyOnePicture: "They go with your message. Check that the picture shows nothing private.",
    manyPictures: "They go with your message. Check that the pictures show nothing private.",
    unreadable: "The image could not be read.", onlyPngJpeg: "Only PNG and JPEG images can be attached.",
    tooLarge: "That image is too large to send.",
    onlyPictures: "Only pictures can be added. To add text, copy it and paste it here.",
    tooMany: (max) => `Up to ${max} attachments per message.`,
  },
  de: {
    label: "Anhänge", picture: "Bild deines Bildschirms",
    text: (n) => `Von dir hinzugefügter Text (${n} ${n === 1 ? "Zeile" : "Zeilen"})`, textSent: "Von dir hinzugefügter Text",
    removeOne: (label) => `${label} entfernen`, oneNote: "Es geht mit deiner Nachricht mit.",
    onePicture: "Es geht mit deiner Nachricht mit. Prüfe, dass es nichts Privates zeigt.",
    manyNote: "Sie gehen mit deiner Nachricht mit.",
    manyOnePicture: "Sie gehen mit deiner Nachricht mit. Prüfe, dass das Bild nichts Privates zeigt.",
    manyPictures: "Sie gehen mit deiner Nachricht mit. Prüfe, dass die Bilder nichts Privates zeigen.",
    unreadable: "Das Bild ließ sich nicht lesen.", onlyPngJpeg: "Nur PNG- und JPEG-Bilder können angehängt werden.",
    tooLarge: "Das Bild ist zu groß zum Senden.",
    onlyPictures: "Nur Bilder können hinzugefügt werden. Um Text hinzuzufügen, kopiere ihn und füge ihn hier ein.",
    tooMany: (max) => `Bis zu ${max} Anhänge pro Nachricht.`,
  },
  fr: {
    label: "Pièces jointes", picture: "Image de votre écran",
    text: (n) => `Texte ajouté (${n} ${n <= 1 ? "ligne" : "lignes"})`, textSent: "Texte ajouté",
    removeOne: (label) => `Retirer ${label}`, oneNote: "Elle part avec votre message.",
    onePicture: "Elle part avec votre message. Vérifiez qu'elle ne montre rien de privé.",
    manyNote: "Elles partent avec votre message.",
    manyOnePicture: "Elles partent avec votre message. Vérifiez que l'image ne montre rien de privé.",
    manyPictures: "Elles partent avec votre message. Vérifiez que les images ne montrent rien de privé.",
    unreadable: "L'image n'a pas pu être lue.", onlyPngJpeg: "Seules les images PNG et JPEG peuvent être jointes.",
    tooLarge: "Cette image est trop grande pour être envoyée.",
    onlyPictures: "Seules des images peuvent être ajoutées. Pour ajouter du texte, copiez-le et collez-le ici.",
    tooMany: (max) => `${max} pièces jointes au maximum par message.`,
  },
  es: {
    label: "Adjuntos", picture: "Imagen de tu pantalla",
    text: (n) => `Texto que añadiste (${n} ${n === 1 ? "línea" : "líneas"})`, textSent: "Texto que añadiste",
    removeOne: (label) => `Quitar ${label}`, oneNote: "Se envía con tu mensaje.",
    onePicture: "Se envía con tu mensaje. Comprueba que no muestre nada privado.",
    manyNote: "Se envían con tu mensaje.",
    manyOnePicture: "Se envían con tu mensaje. Comprueba que la imagen no muestre nada privado.",
    manyPictures: "Se envían con tu mensaje. Comprueba que las imágenes no muestren nada privado.",
    unreadable: "No se pudo leer la imagen.", onlyPngJpeg: "Solo se pueden adjuntar imágenes PNG y JPEG.",
    tooLarge: "Esa imagen es demasiado grande para enviarla.",
    onlyPictures: "Solo se pueden añadir imágenes. Para añadir texto, cópialo y pégalo aquí.",
    tooMany: (max) => `Hasta ${max} adjuntos por mensaje.`,
  },
  it: {
    label: "Allegati", picture: "Immagine del tuo schermo",
    text: (n) => `Testo che hai aggiunto (${n} ${n === 1 ? "riga" : "righe"})`, textSent: "Testo che hai aggiunto",
    removeOne: (label) => `Rimuovi ${label}`, oneNote: "Parte con il tuo messaggio.",
    onePicture: "Parte con il tuo messaggio. Controlla che non mostri nulla di privato.",
    manyNote: "Partono con il tuo messaggio.",
    manyOnePicture: "Partono con il tuo messaggio. Controlla che l'immagine non mostri nulla di privato.",
    manyPictures: "Partono con il tuo messaggio. Controlla che le immagini non mostrino nulla di privato.",
    unreadable: "Non è stato possibile leggere l'immagine.", onlyPngJpeg: "Si possono allegare solo immagini PNG e JPEG.",
    tooLarge: "Quell'immagine è troppo grande da inviare.",
    onlyPictures: "Si possono aggiungere solo immagini. Per aggiungere del testo, copialo e incollalo qui.",
    tooMany: (max) => `Al massimo ${max} allegati per messaggio.`,
  },
  pt: {
    label: "Anexos", picture: "Imagem da sua tela",
    text: (n) => `Texto que você adicionou (${n} ${n === 1 ? "linha" : "linhas"})`, textSent: "Texto que você adicionou",
    removeOne: (label) => `Remover ${label}`, oneNote: "Vai junto com sua mensagem.",
    onePicture: "Vai junto com sua mensagem. Confira se não mostra nada privado.",
    manyNote: "Vão junto com sua mensagem.",
    manyOnePicture: "Vão junto com sua mensagem. Confira se a imagem não mostra nada privado.",
    manyPictures: "Vão junto com sua mensagem. Confira se as imagens não mostram nada privado.",
    unreadable: "Não foi possível ler a imagem.", onlyPngJpeg: "Só é possível anexar imagens PNG e JPEG.",
    tooLarge: "Essa imagem é grande demais para enviar.",
    onlyPictures: "Só é possível adicionar imagens. Para adicionar texto, copie e cole aqui.",
    tooMany: (max) => `Até ${max} anexos por mensagem.`,
  },
};
