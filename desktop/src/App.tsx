import { useCallback, useEffect, useLayoutEffect, useRef, useState } from "preact/hooks";
import { Gallery } from "./Gallery";
import { useWords } from "./i18n";
import { useAgent } from "./lib/agent";
import { core, errorText, listenWhileMounted, startDragging } from "./lib/core";
import { dropsTextIntoField } from "./lib/drops";
import { inAppWindow } from "./lib/env";
import { useAvailableUpdate, useScan, useSettingsApp, useWatch } from "./lib/stores";
import type { Attachment, AuthState, ProblemSource } from "./lib/types";
import { Toast, useToast } from "./ui/components";
import { Conversation } from "./screens/conversation/Conversation";
import { PermissionCard } from "./screens/helper/HelperSetup";
import { permissionNeeded, useHelper } from "./screens/helper/helper";
import { Home } from "./screens/home/Home";
import { QuickBar } from "./screens/quick/QuickBar";
import { LanguageButton, Settings, type SettingsSection } from "./screens/settings/Settings";
import { SignIn } from "./screens/sign-in/SignIn";

export type { SettingsSection } from "./screens/settings/Settings";

export type UpdateState = { state: "idle" } | { state: "installing" } | { state: "failed"; detail: string };

export type Auth = { state: "unknown" } | AuthState;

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
  if (location.hash === "#quick" || query.includes("quick")) return <QuickBar />;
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
  const [updateLater, setUpdateLater] = useState(false);
  const installing = useRef(false);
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
  // Home's permission card and Settings' Helper section each watch the helper: Home's only while
  // Home is in view, and no more once its card is done.
  const homeInView = auth.state === "signed_in" && !conversationShown && settings === null;
  const helper = useHelper({ onReady: () => setHelperDone(true), active: !helperDone && homeInView });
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
        <div class="corner" data-part="language-button"><LanguageButton /></div>
        <div class="stack">
          <h1 class="ask">{words.signIn.welcome}</h1>
          <SignIn onSignedIn={(session) => setAuth({ state: "signed_in", email: session.email, device_id: session.device_id })} />
        </div>
      </main>
    );
  }
  const over = settings !== null;
  const screen = conversationShown
    ? <Conversation agent={agent} onClose={closeConversation} onRetry={retry} update={update} onInstallUpdate={installUpdate}
        settingsApp={settingsApp} />
    : <Home connection={agent.connection} session={agent.session} scan={scan} helperDone={helperDone}
        onHelperReady={() => setHelperDone(true)} watch={watch.status} onPutOff={watch.putOff} onStart={start} onRescue={rescue}
        onRetry={retry} onOpenHistory={() => setSettings("history")} onOpenSettings={() => setSettings("permissions")}
        update={update} onInstallUpdate={installUpdate} updateOffered={available !== null && !updateLater}
        onUpdateLater={() => setUpdateLater(true)} problemEndedAt={endedAt} languageButton={<LanguageButton />}
        helperCard={permissionNeeded(helper.status) ? <PermissionCard helper={helper} onNotNow={() => setHelperDone(true)} /> : null} />;
  return (
    <>
      {(conversationShown || over) && <TitleBand />}
      <div hidden={over} inert={over}>{screen}</div>
      {over && <Settings section={settings} session={agent.session} scan={scan} onBack={() => setSettings(null)}
        update={update} onInstallUpdate={installUpdate} available={available} onOpenConversation={openConversation}
        onSignedOut={() => { setSettings(null); setShowProblem(false); setAuth({ state: "signed_out" }); }} />}
      <Toast message={toast.message} />
    </>
  );
}
