import { POLICY_VERSION, type PolicyOwner, type PrivacyPolicy } from "./policy";

export const spanish = ({ name, contact }: PolicyOwner): PrivacyPolicy => ({
  version: POLICY_VERSION,
  translates: POLICY_VERSION,
  appliesNote: "Esta es una traducción. Donde difiera de la versión en inglés, se aplica la versión en inglés.",
  title: "Política de privacidad",
  intro: "Tovelo te ayuda a encontrar y arreglar problemas de tu ordenador junto con un servicio de IA en internet. Esta política explica qué envía la app a ese servicio, qué guarda para sí y cómo borrarlo todo.",
  sections: [
    {
      title: "Quién gestiona el servicio",
      bullets: [
        `El servicio de Tovelo lo gestiona ${name}. Las preguntas sobre tus datos se dirigen a ${contact}.`,
        "La app funciona en tu ordenador; solo las partes indicadas abajo van al servicio.",
      ],
    },
    {
      title: "Qué sale de tu ordenador",
      bullets: [
        "Lo que escribes al describir un problema o responder a la IA, y las imágenes que añades tú.",
        "Resultados breves de las comprobaciones y arreglos de la app, después de pasar por el filtro de privacidad; nunca la salida sin procesar de un comando o script.",
        "Un resumen del dispositivo: el modelo, la versión del sistema, la memoria y el resultado de la última revisión de salud.",
        "Tu dirección de correo y un número de dispositivo, para que el servicio sepa a qué cuenta y a qué ordenador ayuda.",
        "No se envía nada mientras no hayas iniciado sesión, y la vigilancia de salud en segundo plano no envía nada.",
      ],
    },
    {
      title: "Qué se sustituye antes por alias",
      bullets: [
        "Antes de enviar nada, la app sustituye tu nombre de usuario, tu carpeta personal, el nombre del ordenador, su número de serie, las direcciones de hardware (MAC), los nombres de las redes Wi-Fi y los nombres de las impresoras por alias, como un marcador numerado.",
        "La tabla que une cada alias con el nombre real se guarda solo en la base de datos de la app en tu ordenador, para mostrarte las respuestas con los nombres reales.",
      ],
    },
    {
      title: "Qué nunca sale de tu ordenador",
      bullets: [
        "La tabla de alias, tu historial de comprobaciones y cambios, los datos necesarios para deshacer un cambio y tus ajustes.",
        "Tus claves de inicio de sesión, que la app guarda en el llavero de tu sistema.",
        "Los archivos y capturas de pantalla que no hayas añadido tú.",
      ],
    },
    {
      title: "Qué guarda el servicio y durante cuánto tiempo",
      bullets: [
        "Tu cuenta: la dirección de correo y tus formas de iniciar sesión (códigos por correo y cualquier cuenta de Apple, Google o Microsoft vinculada).",
        "Tus dispositivos y los registros de los problemas que has tratado: los mensajes, los resultados enviados como se describe arriba y cómo terminó cada problema.",
        "Todo se guarda mientras exista tu cuenta y se elimina cuando eliminas la cuenta.",
      ],
    },
    {
      title: "Quién lo ve",
      bullets: [
        "El modelo de IA que te responde lee el problema en curso, en la forma descrita arriba, mientras te ayuda.",
        `El equipo de ${name} solo mira un registro de problema cuando pides ayuda o para mantener el servicio en marcha y seguro.`,
        "Tus datos no se venden ni se usan para publicidad.",
      ],
    },
    {
      title: "Cómo eliminar tu cuenta",
      bullets: [
        "En la app, abre Ajustes › Cuenta y elige Eliminar mi cuenta…. Así se eliminan tu cuenta, tus dispositivos y tus registros de problemas en el servidor, y el historial y la tabla de alias de este ordenador.",
        "Si iniciaste sesión con Apple, eliminar la cuenta también termina la conexión de Tovelo con tu cuenta de Apple.",
        `También puedes pedir a ${contact} que elimine tu cuenta.`,
      ],
    },
  ],
});
