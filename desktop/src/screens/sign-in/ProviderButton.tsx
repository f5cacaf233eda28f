import { providerName } from "../../lib/sign-in";
import type { Provider } from "../../lib/types";

/** One provider's button; its label stays English in every language, as the providers ask. */
export function ProviderButton({ provider, onClick, disabled = false }: { provider: Provider; onClick: () => void; disabled?: boolean }) {
  return (
    <button type="button" class={`provider provider-${provider}`} onClick={onClick} disabled={disabled}>
      <span>Sign in with {providerName(provider)}</span>
    </button>
  );
}
