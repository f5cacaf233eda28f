import { german } from "./de";
import { english } from "./en";
import { spanish } from "./es";
import { french } from "./fr";
import { italian } from "./it";
import type { PolicyLanguage, PolicyOwner, PrivacyPolicy } from "./policy";
import { portuguese } from "./pt";

export type { PolicyLanguage, PolicyOwner, PolicySection, PrivacyPolicy } from "./policy";
export { POLICY_VERSION } from "./policy";

export const POLICIES: Readonly<Record<PolicyLanguage, (owner: PolicyOwner) => PrivacyPolicy>> = {
  en: english, de: german, fr: french, es: spanish, it: italian, pt: portuguese,
};
