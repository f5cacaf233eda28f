import { POLICY_VERSION, type PolicyOwner, type PrivacyPolicy } from "./policy";

export const english = ({ name, contact }: PolicyOwner): PrivacyPolicy => ({
  version: POLICY_VERSION,
  title: "Privacy policy",
  intro: "Tovelo helps you find and fix problems on your computer together with an online AI service. This policy says what the app sends to that service, what it keeps to itself, and how you remove everything.",
  sections: [
    {
      title: "Who runs the service",
      bullets: [
        `The Tovelo service is run by ${name}. Questions about your data go to ${contact}.`,
        "The app itself runs on your computer; only the parts named below go to the service.",
      ],
    },
    {
      title: "What leaves your computer",
      bullets: [
        "What you type when you describe a problem or answer the AI, and the pictures you add yourself.",
        "Short results of the checks and fixes the app runs, after the privacy filter has gone over them; never the raw output of a command or script.",
        "A device summary: the model, the system version, the memory and the result of the last health scan.",
        "Your e-mail address and a device number, so the service knows whose account and which computer it is helping.",
        "Nothing is sent while you are signed out, and the background health watch sends nothing.",
      ],
    },
    {
      title: "What is replaced by aliases first",
      bullets: [
        "Before anything leaves, the app replaces your user name, your home folder, the computer's name, its serial number, hardware (MAC) addresses, the names of Wi-Fi networks and the names of printers with aliases such as a numbered placeholder.",
        "The map from each alias to the real name is kept only in the app's own database on your computer, so answers can be shown to you with the real names again.",
      ],
    },
    {
      title: "What never leaves your computer",
      bullets: [
        "The alias map, your history of checks and changes, the data needed to undo a change, and your settings.",
        "Your sign-in keys, which the app keeps in your system's keyring.",
        "Files and screenshots you did not add yourself.",
      ],
    },
    {
      title: "What the service keeps, and for how long",
      bullets: [
        "Your account: the e-mail address and the ways you sign in (e-mail codes, and any Apple, Google or Microsoft account you linked).",
        "Your devices, and the records of the problems you worked on: the messages, the results sent as described above, and how each problem ended.",
        "All of it is kept for as long as your account exists, and deleted when you delete the account.",
      ],
    },
    {
      title: "Who sees it",
      bullets: [
        "The AI model that answers you reads the problem you are working on, in the form described above, while it helps you.",
        `People at ${name} look at a problem record only when you ask for help or to keep the service working and safe.`,
        "Your data is not sold and not used for advertising.",
      ],
    },
    {
      title: "How to delete your account",
      bullets: [
        "In the app, open Settings › Account and choose Delete my account…. This deletes your account, your devices and your problem records on the server, and the history and alias map on this computer.",
        "If you signed in with Apple, deleting the account also ends Tovelo's connection to your Apple Account.",
        `You can also ask ${contact} to delete your account.`,
      ],
    },
  ],
});
