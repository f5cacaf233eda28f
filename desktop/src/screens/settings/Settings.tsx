import type { ComponentChildren } from "preact";
import { useEffect, useState } from "preact/hooks";
import type { UpdateState } from "../../App";
import { count, currentLanguage, LANGUAGES, resolveLanguage, setLanguage, spokenIn, useWords, wordsOf } from "../../i18n";
import { core, errorText, listenWhileMounted, startDragging } from "../../lib/core";
import type { ScanState } from "../../lib/stores";
import { inAppWindow } from "../../lib/env";
import type {
  ActivityEntry, CatalogStatus, ConversationSummary, LanguageInfo, OpenAtLogin, PermissionGroup,
  PermissionMode, SessionInfo, UiStatus, UpdateInfo, WatchStatus,
} from "../../lib/types";
import { Button, Chip, Spinner } from "../../ui/components";
import { ChevronIcon, GlobeIcon } from "../../ui/icons";
import { HelperSetup } from "../helper/HelperSetup";
import { Account } from "./Account";
import {
  canUndo, conversationStatusWord, conversationTone, functionsLine, historyTitle, MODES, outcomeTone, outcomeWord,
  permissionRows, screensLine, SETTINGS_SECTIONS, type SettingsSection,
} from "./logic";
import { policyIn } from "./policy";
import { relativeTime } from "../../lib/scan";
import { HealthLine, ScanReadouts } from "../home/Readouts";
import "./settings.css";

export type { SettingsSection } from "./logic";

export interface SettingsProps {
  section?: SettingsSection;
  session: SessionInfo | null;
  scan: ScanState;
  onBack: () => void;
  onSignedOut: () => void;
  update: UpdateState;
  onInstallUpdate: () => void;
  available: UpdateInfo | null;
  onOpenConversation: (id: string) => void;
  now?: () => number;
  /** The health line and the readout tiles of the scan, drawn by the Home screen's module. */
}

export function Settings(props: SettingsProps) {
  const words = useWords();
  const [section, setSection] = useState<SettingsSection>(props.section ?? "permissions");
  const now = props.now ?? Date.now;
  return (
    <main class="home settings" data-screen="settings" data-section={section}>
      <header class="settings-head" data-drag-region onMouseDown={(e) => { if (e.target === e.currentTarget) startDragging(); }}>
        <Button variant="ghost" onClick={props.onBack}>{words.common.back}</Button>
        <h1 class="settings-title">{section === "history" ? words.common.history : words.settings.title}</h1>
      </header>
      <nav class="settings-tabs" aria-label={words.settings.sectionsLabel}>
        {SETTINGS_SECTIONS.map((s) => (
          <Chip key={s} selected={s === section} onClick={() => setSection(s)}>{words.settings.sections[s]}</Chip>
        ))}
      </nav>
      <div class="settings-body" key={section}>
        {section === "permissions" && <Permissions />}
        {section === "account" && <Account session={props.session} onSignedOut={props.onSignedOut} />}
        {section === "privacy" && <Privacy />}
        {section === "history" && <History now={now} onOpenConversation={props.onOpenConversation} />}
        {section === "this-mac" && <ThisMac scan={props.scan} now={now} />}
        {section === "helper" && <HelperSetup />}
        {section === "updates" && <Updates update={props.update} onInstall={props.onInstallUpdate} available={props.available} />}
      </div>
    </main>
  );
}

function ErrorLine({ text }: { text: string | null }) {
  return text ? <p class="error-line" role="alert">{text}</p> : null;
}

function Permissions() {
  const words = useWords();
  const [modes, setModes] = useState<Map<PermissionGroup, PermissionMode> | null>(null);
  const [rows, setRows] = useState<PermissionGroup[]>([]);
  const [error, setError] = useState<string | null>(null);
  useEffect(() => {
    core.permissionsGet().then((pairs) => {
      const known = permissionRows(pairs);
      setRows(known.map(([g]) => g));
      setModes(new Map(known));
    }, (e: unknown) => setError(errorText(e)));
  }, []);
  const choose = (group: PermissionGroup, mode: PermissionMode) => {
    setModes((m) => new Map(m ?? []).set(group, mode));
    core.permissionsSet(group, mode).catch((e: unknown) => setError(errorText(e)));
  };
  return (
    <section class="settings-section">
      <p class="lead">{words.settings.permissionsLead}</p>
      <ErrorLine text={error} />
      {modes && rows.map((group) => {
        const { label, example } = words.settings.groups[group];
        return (
          <div class="perm-row" key={group} data-group={group}>
            <div class="perm-words"><div class="row-title">{label}</div><div class="row-note">{example}</div></div>
            <fieldset class="modes">
              <legend class="visually-hidden">{words.settings.modesLegend(label)}</legend>
              {MODES.map((mode) => (
                <Chip key={mode} selected={modes.get(group) === mode} onClick={() => choose(group, mode)}>{words.settings.modes[mode]}</Chip>
              ))}
            </fieldset>
          </div>
        );
      })}
    </section>
  );
}

function Privacy() {
  const words = useWords();
  const policy = policyIn(words.locale);
  const p = words.settings.privacy;
  return (
    <section class="settings-section privacy selectable">
      <p class="lead">{p.lead}</p>
      <ul class="privacy-items">
        {p.items.map((item) => <li key={item.bold}><b>{item.bold}</b>{item.rest}</li>)}
      </ul>
      <article class="policy" lang={policy.lang}>
        <h2>{p.policyTitle(policy.title, policy.version)}</h2>
        {policy.appliesNote && <p class="policy-note">{policy.appliesNote}</p>}
        <p>{policy.intro}</p>
        {policy.sections.map((s) => (
          <section key={s.title}>
            <h3>{s.title}</h3>
            <ul>{s.bullets.map((b) => <li key={b}>{b}</li>)}</ul>
          </section>
        ))}
      </article>
    </section>
  );
}

function History({ now, onOpenConversation }: { now: () => number; onOpenConversation: (id: string) => void }) {
  const words = useWords();
  const h = words.settings.history;
  const [entries, setEntries] = useState<ActivityEntry[] | null>(null);
  const [conversations, setConversations] = useState<ConversationSummary[]>([]);
  const [error, setError] = useState<string | null>(null);
  const [undoing, setUndoing] = useState<number | null>(null);
  const readActivity = () => core.activityList(100).then(setEntries, (e: unknown) => setError(errorText(e)));
  useEffect(() => {
    void readActivity();
    core.conversationsList().then((list) => setConversations(Array.isArray(list) ? list : []));
  }, []);
  const undo = async (entry: ActivityEntry) => {
    setUndoing(entry.id);
    setError(null);
    try {
      const outcome = await core.undoChange(entry.undo_id!);
      if (outcome.status !== "ok") setError(outcome.status === "error" ? outcome.message : h.undoFailed);
      await readActivity();
    } catch (e) {
      setError(errorText(e));
    } finally {
      setUndoing(null);
    }
  };
  const at = now();
  return (
    <section class="settings-section history">
      {conversations.length > 0 && (
        <>
          <h2 class="subhead">{h.conversations}</h2>
          <p class="lead">{h.conversationsLead}</p>
          <ul class="list">
            {conversations.map((c) => (
              <li key={c.id}>
                <button type="button" class="conversation-row" onClick={() => onOpenConversation(c.id)}>
                  <span class="row-title">{c.title || h.conversation}</span>
                  <span class="row-note">{relativeTime(c.updated_at, at)}</span>
                  <span class={`tone tone-${conversationTone(c.status)}`}>{conversationStatusWord(c.status, words)}</span>
                </button>
              </li>
            ))}
          </ul>
          <h2 class="subhead">{h.checksAndChanges}</h2>
        </>
      )}
      <p class="lead">{h.lead}</p>
      <ErrorLine text={error} />
      {entries !== null && entries.length === 0 && <p class="row-note">{h.empty}</p>}
      {entries !== null && entries.length > 0 && (
        <ul class="list">
          {entries.map((e) => (
            <li key={e.id} class="activity-row" data-entry={e.id}>
              <div class="perm-words">
                <div class="row-title">{historyTitle(e, words)}</div>
                <div class="row-note">{relativeTime(e.at, at)}{e.kind === "check" ? h.check : ""}</div>
              </div>
              <span class={`tone tone-${outcomeTone(e.status)}`}>{outcomeWord(e.status, words)}</span>
              {canUndo(e) && (
                <Button variant="link" disabled={undoing !== null} onClick={() => void undo(e)}>
                  {undoing === e.id ? words.common.undoing : words.common.undo}
                </Button>
              )}
            </li>
          ))}
        </ul>
      )}
    </section>
  );
}

function ThisMac({ scan, now }: { scan: ScanState; now: () => number }) {
  const words = useWords();
  const m = words.settings.thisMac;
  const first = scan.scan === null && scan.scanning;
  return (
    <section class="settings-section this-mac">
      <p class="lead">{m.lead}</p>
      {scan.unavailable ? <p class="line">{m.unavailable}</p> : (
        <div class="status-row">
          {first ? <><Spinner /> <span class="line">{m.checking}</span></> : (
            <>
              <HealthLine scan={scan.scan} now={now()} />
              <Button variant="ghost" disabled={scan.scanning} onClick={scan.rescan}>
                {scan.scanning ? words.common.checking : m.checkAgain}
              </Button>
            </>
          )}
        </div>
      )}
      {scan.error && <p class="error-line">{m.lastFailed(scan.error)}</p>}
      {scan.scan && <ScanReadouts scan={scan.scan} />}
      <KeepWatchRow />
      <OpenAtLoginRow />
      <LanguageRow />
    </section>
  );
}

function OnOff({ title, on, disabled, onChoose }: { title: string; on: boolean | null; disabled?: boolean; onChoose: (on: boolean) => void }) {
  const words = useWords();
  return (
    <fieldset class="modes">
      <legend class="visually-hidden">{words.settings.thisMac.onOrOff(title)}</legend>
      <Chip selected={on === true} disabled={disabled} onClick={() => onChoose(true)}>{words.common.on}</Chip>
      <Chip selected={on === false} disabled={disabled} onClick={() => onChoose(false)}>{words.common.off}</Chip>
    </fieldset>
  );
}

function SwitchRow({ title, note, control, error, name }: { title: string; note: string; control: ComponentChildren; error: string | null; name: string }) {
  return (
    <div class="switch-row" data-row={name}>
      <div class="perm-row">
        <div class="perm-words"><div class="row-title">{title}</div><div class="row-note">{note}</div></div>
        {control}
      </div>
      <ErrorLine text={error} />
    </div>
  );
}

/** One value of the host behind a row: read once (a failed read means no row); a change shows the
 * host's answer, or its failure under the row. */
function useHostValue<T>(read: () => Promise<T>) {
  const [value, setValue] = useState<T | null>(null);
  const [error, setError] = useState<string | null>(null);
  useEffect(() => { read().then(setValue, () => {}); }, []);
  const change = (write: () => Promise<T>) =>
    void write().then((v) => { setValue(v); setError(null); }, (e: unknown) => setError(errorText(e)));
  return { value, error, change };
}

function KeepWatchRow() {
  const m = useWords().settings.thisMac;
  const watch = useHostValue<WatchStatus>(core.watchStatus);
  if (!watch.value) return null;
  return <SwitchRow name="keep-watch" title={m.keepWatch} note={m.keepWatchNote} error={watch.error}
    control={<OnOff title={m.keepWatch} on={watch.value.on} onChoose={(on) => watch.change(() => core.watchSet(on))} />} />;
}

function OpenAtLoginRow() {
  const m = useWords().settings.thisMac;
  const login = useHostValue<OpenAtLogin>(core.openAtLoginGet);
  if (!login.value) return null;
  const { on, available } = login.value;
  return <SwitchRow name="open-at-login" title={m.openAtLogin} note={available ? m.waitsIn : m.notInstalled} error={login.error}
    control={<OnOff title={m.openAtLogin} on={on} disabled={!available} onChoose={(v) => login.change(() => core.openAtLoginSet(v))} />} />;
}

/** The options of the language menu: "auto" named after what it resolves to, then each language in its own name. */
function LanguageOptions({ system }: { system: readonly string[] }) {
  const words = useWords();
  const auto = wordsOf(resolveLanguage("auto", system)).name;
  return (
    <>
      <option value="auto">{words.settings.language.automatic(auto)}</option>
      {LANGUAGES.map((l) => {
        const own = wordsOf(l.code);
        return <option key={l.code} value={l.code} lang={own.locale}>{own.name}</option>;
      })}
    </>
  );
}

function LanguageRow() {
  const l = useWords().settings.language;
  const language = useHostValue<LanguageInfo>(core.languageGet);
  if (!language.value) return null;
  return <SwitchRow name="language" title={l.title} note={l.note} error={language.error}
    control={
      <select class="language-menu" aria-label={l.title} value={language.value.choice}
        onChange={(e) => { const choice = e.currentTarget.value; language.change(() => core.languageSet(choice)); }}>
        <LanguageOptions system={language.value.system} />
      </select>
    } />;
}

/** The sign-in page's language choice. */
export function LanguageButton() {
  const words = useWords();
  const [info, setInfo] = useState<LanguageInfo | null>(() => inAppWindow ? null
    : { choice: "auto", system: [...(typeof navigator === "undefined" ? [] : navigator.languages)], language: currentLanguage() });
  const [error, setError] = useState<string | null>(null);
  useEffect(() => {
    if (!inAppWindow) return;
    // A host that cannot say its language has none to follow either.
    let stop: (() => void) | undefined;
    let gone = false;
    core.languageGet().then((answer) => {
      if (gone) return;
      setInfo(answer);
      stop = listenWhileMounted(() => core.onLanguage(setInfo));
    }, () => {});
    return () => { gone = true; stop?.(); };
  }, []);
  if (!info) return null;
  const spoken = wordsOf(spokenIn(info));
  const choose = (choice: string) => {
    if (!inAppWindow) {
      setInfo({ ...info, choice, language: resolveLanguage(choice, info.system) });
      setLanguage(resolveLanguage(choice, info.system));
      return;
    }
    core.languageSet(choice).then((i) => { setInfo(i); setError(null); }, (e: unknown) => setError(errorText(e)));
  };
  return (
    <label class="language-button" title={error ?? words.settings.language.title}>
      <GlobeIcon size={17} />
      <span lang={spoken.locale}>{spoken.name}</span>
      <span class="chevron-down"><ChevronIcon size={12} /></span>
      <select aria-label={words.settings.language.title} value={info.choice} onChange={(e) => choose(e.currentTarget.value)}>
        <LanguageOptions system={info.system} />
      </select>
    </label>
  );
}

type CheckState = { state: "idle" } | { state: "checking" } | { state: "latest" } | { state: "available"; info: UpdateInfo } | { state: "error"; message: string };

function Updates({ update, onInstall, available }: { update: UpdateState; onInstall: () => void; available: UpdateInfo | null }) {
  const words = useWords();
  const u = words.settings.updates;
  const [check, setCheck] = useState<CheckState>(available ? { state: "available", info: available } : { state: "idle" });
  const [ui, setUi] = useState<UiStatus | null>(null);
  const [catalog, setCatalog] = useState<CatalogStatus | null>(null);
  useEffect(() => {
    core.uiStatus().then(setUi, () => {});
    core.catalogStatus().then(setCatalog, () => {});
  }, []);
  const installing = update.state === "installing";
  const run = () => {
    setCheck({ state: "checking" });
    core.updateCheck().then(
      (info) => setCheck(info ? { state: "available", info } : { state: "latest" }),
      (e: unknown) => setCheck({ state: "error", message: errorText(e) }),
    );
  };
  return (
    <section class="settings-section updates">
      <p class="lead">{u.lead}</p>
      {check.state === "latest" && <p class="line">{u.newest}</p>}
      {check.state === "available" && (
        <>
          <h2 class="subhead">{u.available(check.info.version)}</h2>
          {typeof check.info.notes === "string" && check.info.notes.trim() !== "" && <p class="notes selectable">{check.info.notes}</p>}
        </>
      )}
      {check.state === "error" && <ErrorLine text={check.message} />}
      {update.state === "failed" && <ErrorLine text={update.detail} />}
      {(ui || catalog) && (
        <details class="details">
          <summary>{u.details}</summary>
          {ui && <p class="row-note selectable">{screensLine(ui, words)}</p>}
          {catalog && <p class="row-note selectable">{functionsLine(catalog, words, count)}</p>}
        </details>
      )}
      <div class="row-buttons">
        <Button variant={check.state === "available" ? "ghost" : "primary"} disabled={check.state === "checking" || installing} onClick={run}>
          {check.state === "checking" ? words.common.checking : u.check}
        </Button>
        {check.state === "available" && !installing && <Button onClick={onInstall}>{u.install}</Button>}
        {installing && <span class="line">{u.installing}</span>}
      </div>
    </section>
  );
}
