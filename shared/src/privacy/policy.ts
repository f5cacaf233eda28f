// The privacy policy that Settings shows, in six languages. The English version is the one that
// applies; each translation names it. The service owner's name and contact are build settings.

export interface PolicySection {
  title: string;
  bullets: string[];
}

export interface PrivacyPolicy {
  /** The date of the version, YYYY-MM-DD. */
  version: string;
  /** A translation: the English version it translates. */
  translates?: string;
  /** A translation: that it is one, and that the English version applies where they differ. */
  appliesNote?: string;
  title: string;
  intro: string;
  /** Who runs the service; what leaves the computer; what is replaced by aliases; what never
   * leaves; what the service keeps and how long; who sees it; how to delete the account. */
  sections: PolicySection[];
}

export interface PolicyOwner {
  name: string;
  contact: string;
}

export type PolicyLanguage = "en" | "de" | "fr" | "es" | "it" | "pt";

export const POLICY_VERSION = "2026-12-19";
