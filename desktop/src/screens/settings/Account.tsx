import { useEffect, useRef, useState } from "preact/hooks";
import { t, useWords } from "../../i18n";
import { core, errorText, listenWhileMounted } from "../../lib/core";
import type { IdentitiesInfo, Identity, Provider, SessionInfo, SignInOutcome } from "../../lib/types";
import { Button, Spinner } from "../../ui/components";
import { appleLinked } from "./logic";
import { orderProviders, providerName } from "./standins";

export function Account({ session, onSignedOut }: { session: SessionInfo | null; onSignedOut: () => void }) {
  const words = useWords();
  const a = words.settings.account;
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [confirming, setConfirming] = useState(false);
  const [ways, setWays] = useState<IdentitiesInfo | null>(null);
  const [waysError, setWaysError] = useState<string | null>(null);
  const readWays = () => core.identitiesList().then(
    (info) => { setWays(info); setWaysError(null); },
    (e: unknown) => setWaysError(errorText(e)),
  );
  useEffect(() => { void readWays(); }, []);

  const end = (command: () => Promise<void>) => async () => {
    setBusy(true);
    setError(null);
    try {
      await command();
      onSignedOut();  // busy stays: the section goes away
    } catch (e) {
      setError(errorText(e));
      setBusy(false);
    }
  };

  return (
    <section class="settings-section account">
      {session ? (
        <dl class="facts"><dt>{a.signedInAs}</dt><dd class="selectable">{session.email}</dd></dl>
      ) : <p class="line">{a.notConnected}</p>}
      <WaysToSignIn ways={ways} error={waysError} reload={readWays} />
      {error && <p class="error-line" role="alert">{error}</p>}
      <div class="row-buttons">
        <Button variant="ghost" disabled={busy} onClick={end(core.authSignOut)}>{a.signOut}</Button>
        {!confirming && <Button variant="ghost" disabled={busy} onClick={() => setConfirming(true)}>{a.deleteAccount}</Button>}
      </div>
      {confirming && (
        <div class="confirm" role="group" aria-label={a.deleteAccount}>
          <p class="line">{a.deleteWarning(appleLinked(ways))}</p>
          <div class="row-buttons">
            <Button variant="ghost" disabled={busy} onClick={() => setConfirming(false)}>{a.keep}</Button>
            <Button disabled={busy} onClick={end(core.authDeleteAccount)}>{a.deleteAll}</Button>
          </div>
        </div>
      )}
    </section>
  );
}

type WaysNote = { text: string; tone: "plain" | "error" } | null;

export function WaysToSignIn({ ways, error, reload }: { ways: IdentitiesInfo | null; error: string | null; reload: () => Promise<void> }) {
  const words = useWords();
  const w = words.settings.ways;
  const [offered, setOffered] = useState<Provider[]>([]);
  const [adding, setAdding] = useState<Provider | null>(null);
  const [starting, setStarting] = useState(false);
  const [removing, setRemoving] = useState<Identity | null>(null);
  const [busy, setBusy] = useState(false);
  const [note, setNote] = useState<WaysNote>(null);
  // The event listener and a start's late failure read the state as it is now.
  const addingRef = useRef<Provider | null>(null);
  const setAddingNow = (p: Provider | null) => { addingRef.current = p; setAdding(p); };
  const reloadRef = useRef(reload);
  reloadRef.current = reload;

  useEffect(() => {
    core.authProviders().then((list) => setOffered(orderProviders(Array.isArray(list) ? list : [])), () => {});
    return listenWhileMounted(() => core.onSignIn((outcome: SignInOutcome) => {
      if (outcome.outcome === "linked") {
        setAddingNow(null);
        setNote(null);
        void reloadRef.current();
        return;
      }
      const provider = addingRef.current;
      if (provider === null) return;
      if (outcome.outcome === "cancelled") { setAddingNow(null); setNote({ text: t().signIn.cancelled, tone: "plain" }); }
      else if (outcome.outcome === "timed_out") { setAddingNow(null); setNote({ text: t().signIn.timedOut, tone: "error" }); }
      else if (outcome.outcome === "failed") {
        setAddingNow(null);
        setNote({ text: outcome.message || t().signIn.failedLine(providerName(provider)), tone: "error" });
      }
    }));
  }, []);

  const add = (provider: Provider) => {
    setNote(null);
    setRemoving(null);
    setAddingNow(provider);
    setStarting(true);
    core.identityAdd(provider).catch((e: unknown) => {
      if (addingRef.current !== provider) return;  // cancelled meanwhile: the host ends it quietly
      setAddingNow(null);
      setNote({ text: errorText(e), tone: "error" });
    }).finally(() => setStarting(false));
  };
  const cancel = () => {
    core.authOauthCancel().catch(() => {});
    setAddingNow(null);
    setNote(null);
  };
  const reopen = () => {
    setNote(null);
    core.authOauthReopen().catch((e: unknown) => setNote({ text: errorText(e), tone: "error" }));
  };
  const remove = async (identity: Identity) => {
    setBusy(true);
    setNote(null);
    try {
      await core.identityRemove(identity.id);
      setRemoving(null);
      await reload();
    } catch (e) {
      setNote({ text: errorText(e), tone: "error" });
    } finally {
      setBusy(false);
    }
  };

  return (
    <div class="ways" role="group" aria-labelledby="ways-title">
      <h2 class="subhead" id="ways-title">{w.title}</h2>
      {ways === null && error !== null && <p class="line">{w.notLoaded}</p>}
      {ways !== null && (
        <ul class="list">
          <li class="way-row" data-way="email">
            <div class="perm-words">
              <div class="row-title">{w.emailCode}</div>
              <div class="row-note">
                {ways.email.private_relay ? w.hideMyEmailApple : ways.email.address}
                {" · "}{ways.email.codes_reach ? w.codesReach : w.codesCantReach}
              </div>
            </div>
          </li>
          {ways.identities.map((identity) => (
            <li class="way-row" key={identity.id} data-way={identity.id}>
              <div class="perm-words">
                <div class="row-title">{providerName(identity.provider)}</div>
                <div class="row-note">{identity.private_relay ? w.hideMyEmail : identity.email ?? w.noEmail}</div>
              </div>
              <Button variant="ghost" disabled={busy || adding !== null} onClick={() => { setNote(null); setRemoving(identity); }}>
                {words.common.remove}
              </Button>
            </li>
          ))}
        </ul>
      )}
      {removing && (
        <div class="confirm">
          <p class="line">{words.signIn.removeLine(providerName(removing.provider))}</p>
          <div class="row-buttons">
            <Button variant="ghost" disabled={busy} onClick={() => setRemoving(null)}>{w.keepIt}</Button>
            <Button disabled={busy} onClick={() => void remove(removing)}>{words.common.remove}</Button>
          </div>
        </div>
      )}
      {adding !== null ? (
        <div class="status-row" role="status">
          <Spinner /> <span class="line">{words.signIn.browserLine(providerName(adding))}</span>
          <Button variant="text" disabled={starting} onClick={reopen}>{words.signIn.openAgain}</Button>
          <Button variant="text" onClick={cancel}>{words.common.cancel}</Button>
        </div>
      ) : ways !== null && offered.length > 0 && (
        <div class="row-buttons">
          {offered.map((p) => (
            <Button key={p} variant="ghost" disabled={busy || starting || removing !== null} onClick={() => add(p)}>{w.add(providerName(p))}</Button>
          ))}
        </div>
      )}
      {note && <p class={note.tone === "error" ? "error-line" : "line"} role="status">{note.text}</p>}
    </div>
  );
}
