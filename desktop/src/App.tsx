import { useCallback, useEffect, useLayoutEffect, useRef, useState } from "preact/hooks";
import { Gallery } from "./Gallery";
import { useWords } from "./i18n";
import { useAgent } from "./lib/agent";
import { core, errorText, listenWhileMounted, startDragging } from "./lib/core";
import { inAppWindow } from "./lib/env";
import { useAvailableUpdate, useScan, useSettingsApp, useWatch } from "./lib/stores";
import type { Attachment, AuthState, ProblemSource } from "./lib/types";
import { Toast, useToast } from "./ui/components";
import { ConversationPlaceholder, HomePlaceholder, QuickBarPlaceholder, SettingsPlaceholder, SignInPlaceholder } from "./screens/placeholders";

export type SettingsSection = "permissions" | "account" | "privacy" | "history" | "this-mac" | "helper" | "updates";

export type UpdateState = { state: "idle" } | { state: "installing" } | { state: "failed"; detail: string };

export type Auth = { state: "unknown" } | AuthState;

/** True when a drag would put text into a text field; files and links elsewhere are refused. */
export function dropsTextIntoField(event: DragEvent): boolean {
  const target = event.target as Element | null;
  const field = target?.closest?.("input, textarea, [contenteditable]");
  if (!field) return false;
  const types = Array.from(event.dataTransfer?.types ?? []);
  return !types.includes("Files") && types.some((t) => t.startsWith("text/"));
}

export function useDropsStayInApp(): void {
  useEffect(() => {
    const refuse = (e: DragEvent) => {
      if (!dropsTextIntoField(e)) e.preventDefault();
    };
    window.addEventListener("dragover", refuse);
    window.addEventListener("drop", refuse);
    return () => {
      window.removeEventListener("dragover", refuse);
      window.removeEventListener("drop", refuse);
    };
  }, []);
}

export function TitleBand() {
  return <div class="title-band" data-drag-region aria-hidden="true" onMouseDown={startDragging} />;
}

export function App() {
  useEffect(() => {
    if (inAppWindow) core.uiReady().catch(() => {});
  }, []);
  useDropsStayInApp();
  const query = location.search;
  if (query.includes("gallery")) return <Gallery />;
  if (location.hash === "#quick" || query.includes("quick")) return <QuickBarPlaceholder />;
  return <Shell />;
}

export function Shell() {
  const words = useWords();
  // The order of these hooks is the order of the start calls.
  const agent = useAgent();
  const scan = useScan();
  const watch = useWatch();
  const [auth, setAuth] = useState<Auth>(inAppWindow ? { state: "unknown" } : { state: "signed_in", email: "", device_id: "" });
  const [helperDone, setHelperDone] = useState(!inAppWindow);
  const [showProblem, setShowProblem] = useState(false);
  const [settings, setSettings] = useState<SettingsSection | null>(null);
  const [update, setUpdate] = useState<UpdateState>({ state: "idle" });
  const installing = useRef(false);
  const [updateLater, setUpdateLater] = useState(false);
  const toast = useToast();

  const start = useCallback((text: string, source: ProblemSource, attachments: Attachment[] = []) => {
    setShowProblem(true);
    agent.start(text, source, attachments).catch((e: unknown) => {
      setShowProblem(false);
      toast.show(errorText(e));
    });
  }, [toast.show]);
  const startRef = useRef(start);
  startRef.current = start;

  useEffect(() => {
    if (!inAppWindow) return;
    core.authState().then(setAuth, () => setAuth({ state: "signed_out" }));
  }, []);
  const settingsApp = useSettingsApp();
  useEffect(() => {
    if (!inAppWindow) return;
    const stop = listenWhileMounted(() => core.onQuickProblem((text) => {
      setSettings(null);
      startRef.current(text, "quick_bar", []);
    }));
    return stop;
  }, []);
  const available = useAvailableUpdate();

  const conversationShown = showProblem && agent.problem !== null;
  const [endedAt, setEndedAt] = useState<number | null>(null);
  const wasShown = useRef(conversationShown);
  useLayoutEffect(() => {
    if (wasShown.current && !conversationShown) setEndedAt(Date.now());
    wasShown.current = conversationShown;
  }, [conversationShown]);
  useEffect(() => {
    if (endedAt === null) return;
    // A disk just cleaned or a connection just mended must not be reported as it was.
    scan.rescan();
    const state = agent.connection.state;
    if (state === "connecting" || state === "offline") core.connect().catch(() => {});
  }, [endedAt]);

  const installUpdate = () => {
    if (installing.current) return;
    installing.current = true;
    setUpdate({ state: "installing" });
    core.updateInstall().then(
      () => setUpdate({ state: "failed", detail: words.common.updateNotInstalled }),
      (e: unknown) => setUpdate({ state: "failed", detail: errorText(e) }),
    ).finally(() => { installing.current = false; });
  };
  const retry = () => { core.connect().catch((e: unknown) => toast.show(errorText(e))); };
  const rescue = () => {
    setShowProblem(true);
    agent.rescue().catch((e: unknown) => { setShowProblem(false); toast.show(errorText(e)); });
  };
  const closeConversation = () => { agent.end().catch(() => {}); setShowProblem(false); };
  const openConversation = (id: string) => {
    agent.openConversation(id).then(
      () => { setSettings(null); setShowProblem(true); },
      (e: unknown) => toast.show(errorText(e)),
    );
  };

  if (auth.state === "unknown") {
    return <main class="home" data-screen="empty"><TitleBand /></main>;
  }
  if (auth.state === "signed_out" || agent.connection.state === "signed_out") {
    return (
      <main class="home" data-screen="sign-in">
        <TitleBand />
        <div class="corner" data-part="language-button" />
        <div class="stack">
          <h1 class="ask">{words.signIn.welcome}</h1>
          <SignInPlaceholder onSignedIn={(email, device_id) => setAuth({ state: "signed_in", email, device_id })} />
        </div>
      </main>
    );
  }
  const over = settings !== null;
  const screen = conversationShown
    ? <ConversationPlaceholder title={agent.problem?.title} onClose={closeConversation} />
    : <HomePlaceholder scan={scan} watch={watch} settingsApp={settingsApp} update={update}
        helperDone={helperDone} onHelperReady={() => setHelperDone(true)}
        updateOffered={available !== null && !updateLater} onUpdateLater={() => setUpdateLater(true)}
        onStart={start} onRescue={rescue} onRetry={retry} onInstallUpdate={installUpdate}
        onOpenHistory={() => setSettings("history")} onOpenSettings={() => setSettings("permissions")} problemEndedAt={endedAt} />;
  return (
    <>
      {(conversationShown || over) && <TitleBand />}
      <div hidden={over} inert={over}>{screen}</div>
      {over && <SettingsPlaceholder scan={scan} available={available} settingsApp={settingsApp} update={update}
        onInstallUpdate={installUpdate} onOpenConversation={openConversation} section={settings} onBack={() => setSettings(null)}
        onSignedOut={() => { setSettings(null); setShowProblem(false); setAuth({ state: "signed_out" }); }} />}
      <Toast message={toast.message} />
    </>
  );
}
