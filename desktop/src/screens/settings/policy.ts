// The privacy policy in the language of a locale or language tag.
import { POLICIES, type PolicyLanguage, type PrivacyPolicy } from "../../../../shared/src/privacy";

// The service owner's name and contact: build settings (VITE_POLICY_OWNER, VITE_POLICY_CONTACT).
const env = (import.meta as { env?: Record<string, string | undefined> }).env ?? {};
export const POLICY_OWNER = { name: env.VITE_POLICY_OWNER || "Tovelo", contact: env.VITE_POLICY_CONTACT || "privacy@tovelo.app" };

const TRANSLATED: readonly PolicyLanguage[] = ["de", "fr", "es", "it", "pt"];

export function policyLanguage(tag: string): PolicyLanguage {
  const code = tag.split(/[-_]/, 1)[0].toLowerCase();
  return (TRANSLATED as readonly string[]).includes(code) ? (code as PolicyLanguage) : "en";
}

export function policyIn(tag: string, owner = POLICY_OWNER): PrivacyPolicy & { lang: PolicyLanguage } {
  const lang = policyLanguage(tag);
  return { ...POLICIES[lang](owner), lang };
}
