import { POLICY_VERSION, type PolicyOwner, type PrivacyPolicy } from "./policy";

export const portuguese = ({ name, contact }: PolicyOwner): PrivacyPolicy => ({
  version: POLICY_VERSION,
  translates: POLICY_VERSION,
  appliesNote: "Esta é uma tradução. Onde ela diferir da versão em inglês, vale a versão em inglês.",
  title: "Política de privacidade",
  intro: "O Tovelo ajuda você a encontrar e corrigir problemas no seu computador junto com um serviço de IA na internet. Esta política diz o que o app envia a esse serviço, o que ele guarda para si e como apagar tudo.",
  sections: [
    {
      title: "Quem opera o serviço",
      bullets: [
        `O serviço do Tovelo é operado por ${name}. Perguntas sobre seus dados vão para ${contact}.`,
        "O app em si roda no seu computador; só as partes citadas abaixo vão para o serviço.",
      ],
    },
    {
      title: "O que sai do seu computador",
      bullets: [
        "O que você digita ao descrever um problema ou responder à IA, e as imagens que você mesmo adiciona.",
        "Resultados curtos das verificações e correções do app, depois de passarem pelo filtro de privacidade; nunca a saída bruta de um comando ou script.",
        "Um resumo do dispositivo: o modelo, a versão do sistema, a memória e o resultado da última verificação de saúde.",
        "Seu endereço de e-mail e um número de dispositivo, para que o serviço saiba de qual conta e de qual computador está cuidando.",
        "Nada é enviado enquanto você não estiver conectado, e a observação de saúde em segundo plano não envia nada.",
      ],
    },
    {
      title: "O que é substituído antes por apelidos",
      bullets: [
        "Antes de qualquer envio, o app substitui seu nome de usuário, sua pasta pessoal, o nome do computador, o número de série, os endereços de hardware (MAC), os nomes das redes Wi-Fi e os nomes das impressoras por apelidos, como um marcador numerado.",
        "A tabela entre cada apelido e o nome real fica só no banco de dados do app no seu computador, para que as respostas apareçam para você com os nomes reais.",
      ],
    },
    {
      title: "O que nunca sai do seu computador",
      bullets: [
        "A tabela de apelidos, seu histórico de verificações e mudanças, os dados para desfazer uma mudança e seus ajustes.",
        "Suas chaves de acesso, que o app guarda no chaveiro do sistema.",
        "Arquivos e capturas de tela que você não adicionou.",
      ],
    },
    {
      title: "O que o serviço guarda e por quanto tempo",
      bullets: [
        "Sua conta: o endereço de e-mail e suas formas de entrar (códigos por e-mail e qualquer conta Apple, Google ou Microsoft vinculada).",
        "Seus dispositivos e os registros dos problemas que você tratou: as mensagens, os resultados enviados como descrito acima e como cada problema terminou.",
        "Tudo é guardado enquanto sua conta existir e apagado quando você apagar a conta.",
      ],
    },
    {
      title: "Quem vê",
      bullets: [
        "O modelo de IA que responde a você lê o problema em andamento, na forma descrita acima, enquanto ajuda.",
        `A equipe de ${name} só olha um registro de problema quando você pede ajuda ou para manter o serviço funcionando e seguro.`,
        "Seus dados não são vendidos nem usados para publicidade.",
      ],
    },
    {
      title: "Como apagar sua conta",
      bullets: [
        "No app, abra Ajustes › Conta e escolha Apagar minha conta…. Isso apaga sua conta, seus dispositivos e seus registros de problemas no servidor, além do histórico e da tabela de apelidos neste computador.",
        "Se você entrou com a Apple, apagar a conta também encerra a conexão do Tovelo com sua Conta Apple.",
        `Você também pode pedir a ${contact} que apague sua conta.`,
      ],
    },
  ],
});
