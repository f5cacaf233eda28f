import { POLICY_VERSION, type PolicyOwner, type PrivacyPolicy } from "./policy";

export const german = ({ name, contact }: PolicyOwner): PrivacyPolicy => ({
  version: POLICY_VERSION,
  translates: POLICY_VERSION,
  appliesNote: "Dies ist eine Übersetzung. Wo sie von der englischen Fassung abweicht, gilt die englische.",
  title: "Datenschutzerklärung",
  intro: "Tovelo hilft dir, Probleme auf deinem Computer zusammen mit einem KI-Dienst im Internet zu finden und zu beheben. Diese Erklärung sagt, was die App an diesen Dienst sendet, was sie für sich behält und wie du alles entfernst.",
  sections: [
    {
      title: "Wer den Dienst betreibt",
      bullets: [
        `Der Dienst von Tovelo wird von ${name} betrieben. Fragen zu deinen Daten gehen an ${contact}.`,
        "Die App selbst läuft auf deinem Computer; nur die unten genannten Teile gehen an den Dienst.",
      ],
    },
    {
      title: "Was deinen Computer verlässt",
      bullets: [
        "Was du eintippst, wenn du ein Problem beschreibst oder der KI antwortest, und die Bilder, die du selbst hinzufügst.",
        "Kurze Ergebnisse der Prüfungen und Reparaturen der App, nachdem der Datenschutzfilter sie bearbeitet hat; nie die rohe Ausgabe eines Befehls oder Skripts.",
        "Eine Gerätezusammenfassung: das Modell, die Systemversion, der Arbeitsspeicher und das Ergebnis der letzten Gesundheitsprüfung.",
        "Deine E-Mail-Adresse und eine Gerätenummer, damit der Dienst weiß, wessen Konto und welchem Computer er hilft.",
        "Solange du abgemeldet bist, wird nichts gesendet, und die Gesundheitsüberwachung im Hintergrund sendet nichts.",
      ],
    },
    {
      title: "Was vorher durch Aliasse ersetzt wird",
      bullets: [
        "Bevor etwas gesendet wird, ersetzt die App deinen Benutzernamen, deinen Benutzerordner, den Namen des Computers, seine Seriennummer, Hardware-Adressen (MAC), die Namen von WLANs und die Namen von Druckern durch Aliasse wie einen nummerierten Platzhalter.",
        "Die Zuordnung jedes Alias zum echten Namen bleibt nur in der eigenen Datenbank der App auf deinem Computer, damit dir Antworten wieder mit den echten Namen gezeigt werden können.",
      ],
    },
    {
      title: "Was deinen Computer nie verlässt",
      bullets: [
        "Die Alias-Tabelle, dein Verlauf der Prüfungen und Änderungen, die Daten zum Rückgängigmachen einer Änderung und deine Einstellungen.",
        "Deine Anmeldeschlüssel, die die App im Schlüsselbund deines Systems aufbewahrt.",
        "Dateien und Bildschirmfotos, die du nicht selbst hinzugefügt hast.",
      ],
    },
    {
      title: "Was der Dienst speichert und wie lange",
      bullets: [
        "Dein Konto: die E-Mail-Adresse und deine Anmeldewege (Codes per E-Mail und jedes verknüpfte Konto von Apple, Google oder Microsoft).",
        "Deine Geräte und die Berichte der Probleme, an denen du gearbeitet hast: die Nachrichten, die wie oben beschrieben gesendeten Ergebnisse und wie jedes Problem endete.",
        "All das wird so lange gespeichert, wie dein Konto besteht, und gelöscht, wenn du das Konto löschst.",
      ],
    },
    {
      title: "Wer es sieht",
      bullets: [
        "Das KI-Modell, das dir antwortet, liest das Problem, an dem du arbeitest, in der oben beschriebenen Form, während es dir hilft.",
        `Mitarbeitende von ${name} sehen sich einen Problembericht nur an, wenn du um Hilfe bittest oder um den Dienst funktionsfähig und sicher zu halten.`,
        "Deine Daten werden nicht verkauft und nicht für Werbung verwendet.",
      ],
    },
    {
      title: "Wie du dein Konto löschst",
      bullets: [
        "Öffne in der App Einstellungen › Konto und wähle „Mein Konto löschen…“. Damit werden dein Konto, deine Geräte und deine Problemberichte auf dem Server gelöscht, dazu der Verlauf und die Alias-Tabelle auf diesem Computer.",
        "Falls du dich mit Apple angemeldet hast, endet mit dem Löschen auch die Verbindung von Tovelo zu deinem Apple Account.",
        `Du kannst auch ${contact} bitten, dein Konto zu löschen.`,
      ],
    },
  ],
});
