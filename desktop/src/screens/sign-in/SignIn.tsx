// The sign-in card: a browser sign-in per offered provider, or a one-time code by e-mail.
import { useEffect, useRef, useState } from "preact/hooks";
import { useWords } from "../../i18n";
import { core, errorText, listenWhileMounted } from "../../lib/core";
import { type Platform, platform as pagePlatform } from "../../lib/env";
import { browserLine, failedLine, moreStepLine, orderProviders } from "../../lib/sign-in";
import type { Provider, SignInOutcome } from "../../lib/types";
import { Button, Spinner } from "../../ui/components";
import { ProviderButton } from "./ProviderButton";
import "./sign-in.css";

type Step =
  | { step: "start" }
  | { step: "browser"; provider: Provider }
  | { step: "more"; provider: Provider }
  | { step: "code"; email: string; provider: Provider | null };

type Notice = { text: string; error: boolean } | null;

export function SignIn({ onSignedIn, platform = pagePlatform }: {
  onSignedIn: (session: { email: string; device_id: string }) => void; platform?: Platform;
}) {
  const words = useWords();
  const s = words.signIn;
  const [step, setStepState] = useState<Step>({ step: "start" });
  const stepRef = useRef<Step>(step);
  const setStep = (next: Step) => { stepRef.current = next; setStepState(next); };
  const [providers, setProviders] = useState<Provider[]>([]);
  const [email, setEmail] = useState("");
  const [code, setCode] = useState("");
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [notice, setNotice] = useState<Notice>(null);

  const guarded = async (run: () => Promise<void>) => {
    setBusy(true);
    setError(null);
    try {
      await run();
    } catch (e) {
      setError(errorText(e));
    } finally {
      setBusy(false);
    }
  };

  const apply = (outcome: SignInOutcome, provider: Provider) => {
    switch (outcome.outcome) {
      case "signed_in": onSignedIn({ email: outcome.email, device_id: outcome.device_id }); return;
      case "email_needed": setEmail(outcome.email ?? ""); setStep({ step: "more", provider: outcome.provider }); return;
      case "code_invalid": setError(s.wrongCode); return;
      case "linked": return;
      case "cancelled": setStep({ step: "start" }); setNotice({ text: s.cancelled, error: false }); return;
      case "timed_out": setStep({ step: "start" }); setNotice({ text: s.timedOut, error: true }); return;
      case "failed":
        setStep({ step: "start" });
        setNotice({ text: outcome.message?.trim() ? outcome.message : failedLine(provider), error: true });
        return;
    }
  };

  // Each event goes to the newest handler: stale outcomes from a cancelled sign-in are ignored.
  const onEvent = useRef<(o: SignInOutcome) => void>(() => {});
  onEvent.current = (outcome) => {
    if (outcome.outcome === "signed_in") { onSignedIn({ email: outcome.email, device_id: outcome.device_id }); return; }
    const now = stepRef.current;
    if (now.step === "browser") apply(outcome, now.provider);
  };
  useEffect(() => {
    core.authProviders().then((offered) => setProviders(orderProviders(offered, platform)), () => {});
    return listenWhileMounted(() => core.onSignIn((o) => onEvent.current(o)));
  }, []);

  const startProvider = (provider: Provider) => {
    setNotice(null);
    setError(null);
    setBusy(true);
    setStep({ step: "browser", provider });
    core.authOauthStart(provider).then(
      () => {},
      (e: unknown) => {
        const now = stepRef.current;
        if (now.step === "browser" && now.provider === provider) {
          setStep({ step: "start" });
          setNotice({ text: errorText(e), error: true });
        }
      },
    ).finally(() => setBusy(false));
  };

  const sendCode = () => {
    const address = email.trim();
    if (!address.includes("@")) { setError(s.enterEmail); return; }
    const provider = stepRef.current.step === "more" ? stepRef.current.provider : null;
    setNotice(null);
    void guarded(async () => {
      await core.authRequestCode(address);
      setCode("");
      setStep({ step: "code", email: address, provider });
    });
  };

  const submitCode = (now: Extract<Step, { step: "code" }>) => {
    const digits = code.replace(/\D/g, "");
    if (digits.length !== 6) { setError(s.sixDigits); return; }
    void guarded(async () => {
      if (now.provider === null) {
        const result = await core.authVerifyCode(now.email, digits);
        if (result.ok) onSignedIn({ email: result.email, device_id: result.device_id });
        else setError(s.wrongCode);
      } else {
        apply(await core.authOauthContinue({ email: now.email, emailCode: digits }), now.provider);
      }
    });
  };

  const cancel = (provider: Provider | null) => {
    if (provider) core.authOauthCancel().catch(() => {});
    setStep({ step: "start" });
    setCode("");
    setError(null);
    setNotice(null);
  };

  const emailField = (
    <input class="signin-field" type="email" autoComplete="email" placeholder="name@example.com" aria-label={s.emailLabel}
      value={email} disabled={busy} onInput={(e) => setEmail((e.target as HTMLInputElement).value)} />
  );
  const errorLine = error ? <p class="signin-error" role="alert">{error}</p> : null;

  let body;
  if (step.step === "start") {
    body = (
      <form class="signin-form" noValidate onSubmit={(e) => { e.preventDefault(); sendCode(); }}>
        <h2 class="signin-title">{s.title}</h2>
        {providers.map((p) => <ProviderButton key={p} provider={p} onClick={() => startProvider(p)} disabled={busy} />)}
        {notice && <p class={`signin-notice${notice.error ? " signin-notice-error" : ""}`} role="status">{notice.text}</p>}
        {providers.length > 0 && <p class="signin-or"><span>{s.or}</span></p>}
        <p class="signin-text">{s.codeIntro}</p>
        {emailField}
        {errorLine}
        <Button type="submit" disabled={busy}>{s.sendCode}</Button>
      </form>
    );
  } else if (step.step === "browser") {
    body = (
      <div class="signin-form">
        <h2 class="signin-title">{s.browserTitle}</h2>
        <p class="signin-text">{browserLine(step.provider)}</p>
        <p class="signin-wait" role="status"><Spinner />{s.waitingBrowser}</p>
        {errorLine}
        <div class="signin-row">
          <Button variant="text" disabled={busy} onClick={() => void guarded(() => core.authOauthReopen())}>{s.openAgain}</Button>
          <Button variant="text" onClick={() => cancel(step.provider)}>{words.common.cancel}</Button>
        </div>
      </div>
    );
  } else if (step.step === "more") {
    body = (
      <form class="signin-form" noValidate onSubmit={(e) => { e.preventDefault(); sendCode(); }}>
        <h2 class="signin-title">{s.moreTitle}</h2>
        <p class="signin-text">{moreStepLine(step.provider)}</p>
        {emailField}
        {errorLine}
        <div class="signin-row">
          <Button type="submit" disabled={busy}>{s.sendCode}</Button>
          <Button variant="text" disabled={busy} onClick={() => cancel(step.provider)}>{words.common.cancel}</Button>
        </div>
      </form>
    );
  } else {
    const now = step;
    body = (
      <form class="signin-form" noValidate onSubmit={(e) => { e.preventDefault(); submitCode(now); }}>
        <h2 class="signin-title">{s.codeTitle}</h2>
        <p class="signin-text">{s.codeSentBefore}<strong>{now.email}</strong>{s.codeSentAfter}</p>
        <input class="signin-field signin-code" inputMode="numeric" autoComplete="one-time-code" placeholder="123456"
          aria-label={s.codeLabel} value={code} disabled={busy} onInput={(e) => setCode((e.target as HTMLInputElement).value)} />
        {errorLine}
        <div class="signin-row">
          <Button type="submit" disabled={busy}>{s.signIn}</Button>
          <Button variant="text" disabled={busy} onClick={() => void guarded(() => core.authRequestCode(now.email))}>{s.newCode}</Button>
          <Button variant="text" disabled={busy} onClick={() => {
            setError(null);
            setStep(now.provider ? { step: "more", provider: now.provider } : { step: "start" });
          }}>{s.changeEmail}</Button>
        </div>
      </form>
    );
  }

  return (
    <section class="signin" aria-label={s.label} data-step={step.step}>
      <p class="signin-eyebrow">{s.label}</p>
      {body}
    </section>
  );
}

