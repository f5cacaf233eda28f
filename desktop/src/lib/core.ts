// The page's one road to the app: every command and event by name. Nothing else in the page
// touches the window shell's transport, so a test can stand in for this whole module.
import { BRIDGE_GLOBAL } from "./env";
import type * as T from "./types";

export interface Transport {
  invoke(command: string, args?: Record<string, unknown>): Promise<unknown>;
  listen(event: string, callback: (message: { event: string; payload: unknown }) => void): Promise<() => void>;
  startDragging?(): Promise<unknown>;
}

function shellTransport(): Transport | undefined {
  if (typeof window === "undefined") return undefined;
  return (window as unknown as Record<string, Transport | undefined>)[BRIDGE_GLOBAL] ?? undefined;
}

let transport: Transport | undefined;

/** Tests and the browser preview hand in their own transport. */
export function useTransport(next: Transport | undefined): void {
  transport = next;
}

function current(): Transport {
  const t = transport ?? shellTransport();
  if (!t) throw new Error("no host bridge");
  return t;
}

// A key whose value is not given is left out rather than sent as null.
function compact(args: Record<string, unknown>): Record<string, unknown> {
  const out: Record<string, unknown> = {};
  for (const [k, v] of Object.entries(args)) if (v !== undefined) out[k] = v;
  return out;
}

function call<R>(command: string, args?: Record<string, unknown>): Promise<R> {
  try {
    return current().invoke(command, args === undefined ? undefined : compact(args)) as Promise<R>;
  } catch (e) {
    return Promise.reject(e);
  }
}

/** The failure's text: the value itself, or a record's message. */
export function errorText(error: unknown): string {
  if (typeof error === "string") return error;
  if (error && typeof error === "object") {
    const m = (error as Record<string, unknown>).message;
    if (typeof m === "string") return m;
  }
  return String(error);
}

/** The failure's code when the host sent a record with one. */
export function errorCode(error: unknown): string | undefined {
  if (error && typeof error === "object") {
    const c = (error as Record<string, unknown>).code;
    if (typeof c === "string") return c;
  }
  return undefined;
}

export type Unlisten = () => void;

function on<P>(event: string, handler: (payload: P) => void): Promise<Unlisten> {
  try {
    return current().listen(event, (message) => handler(message.payload as P));
  } catch (e) {
    return Promise.reject(e);
  }
}

export const SYSTEM_SETTINGS = "System Settings";

export const core = {
  scanLast: () => call<T.LastScan | null>("scan_last"),
  scanRun: () => call<T.LastScan>("scan_run"),
  watchStatus: () => call<T.WatchStatus>("watch_status"),
  watchSet: (on: boolean) => call<T.WatchStatus>("watch_set", { on }),
  watchPutOff: (card: T.WatchCard) => call<T.WatchStatus>("watch_put_off", { card }),
  snapshot: () => call<T.Snapshot>("snapshot"),
  connect: () => call<void>("connect"),
  disconnect: () => call<void>("disconnect"),
  startProblem: (text: string, source: T.ProblemSource, attachments: T.Attachment[] = []) =>
    call<string>("start_problem", { text, source, attachments }),
  startRescue: () => call<string>("start_rescue"),
  sendMessage: (text: string, attachments: T.Attachment[] = []) => call<void>("send_message", { text, attachments }),
  captureWindow: () => call<T.Capture | null>("capture_window"),
  decideCall: (callId: string, approved: boolean, alwaysAllow: boolean) =>
    call<void>("decide_call", { callId, approved, alwaysAllow }),
  answerCall: (callId: string, result: Record<string, unknown>) => call<void>("answer_call", { callId, result }),
  endProblem: (reason: T.EndReason) => call<void>("end_problem", { reason }),
  stopTurn: () => call<void>("stop_turn"),
  undoChange: (undoId: number) => call<T.FunctionOutcome>("undo_change", { undoId }),
  undoAvailable: (undoId: number) => call<boolean>("undo_available", { undoId }),
  openSettingsPage: (page: string) => call<void>("open_settings_page", { page }),
  settingsAppName: () => call<string>("settings_app_name").catch(() => SYSTEM_SETTINGS),
  macosMajor: () => call<number>("macos_major").catch(() => null),
  userEvent: (event: T.UserEventKind, callId?: string) => call<void>("user_event", { event, callId }),
  controlAskPermission: (permission: "screen" | "accessibility") =>
    call<void>("control_ask_permission", { permission }),
  controlDecline: () => call<void>("control_decline"),
  conversationsList: () =>
    call<T.ConversationSummary[]>("conversations_list").catch((): T.ConversationSummary[] => []),
  conversationOpen: (id: string) => call<void>("conversation_open", { id }),
  conversationDelete: (id: string) => call<void>("conversation_delete", { id }),
  authState: () => call<T.AuthState>("auth_state"),
  authRequestCode: (email: string) => call<void>("auth_request_code", { email }),
  authVerifyCode: (email: string, code: string) => call<T.VerifyResult>("auth_verify_code", { email, code }),
  authSignOut: () => call<void>("auth_sign_out"),
  authDeleteAccount: () => call<void>("auth_delete_account"),
  authProviders: () => call<T.Provider[]>("auth_providers"),
  authOauthStart: (provider: T.Provider) => call<void>("auth_oauth_start", { provider }),
  authOauthCancel: () => call<void>("auth_oauth_cancel"),
  authOauthReopen: () => call<void>("auth_oauth_reopen"),
  authOauthContinue: (followUp: T.SignInFollowUp) =>
    call<T.SignInOutcome>("auth_oauth_continue", { ...followUp }),
  identitiesList: () => call<T.IdentitiesInfo>("identities_list"),
  identityAdd: (provider: T.Provider) => call<void>("identity_add", { provider }),
  identityRemove: (id: string) => call<void>("identity_remove", { id }),
  permissionsGet: () => call<[T.PermissionGroup, T.PermissionMode][]>("permissions_get"),
  permissionsSet: (group: T.PermissionGroup, mode: T.PermissionMode) => call<void>("permissions_set", { group, mode }),
  openAtLoginGet: () => call<T.OpenAtLogin>("open_at_login_get"),
  openAtLoginSet: (on: boolean) => call<T.OpenAtLogin>("open_at_login_set", { on }),
  languageGet: () => call<T.LanguageInfo>("language_get"),
  languageSet: (choice: string) => call<T.LanguageInfo>("language_set", { choice }),
  activityList: (limit = 100) => call<T.ActivityEntry[]>("activity_list", { limit }),
  quickSubmit: (text: string) => call<void>("quick_submit", { text }),
  quickHide: () => call<void>("quick_hide"),
  quickResize: (height: number) => call<void>("quick_resize", { height }),
  updateCheck: () => call<T.UpdateInfo | null>("update_check"),
  updateInstall: () => call<void>("update_install"),
  uiStatus: () => call<T.UiStatus>("ui_status"),
  uiReady: () => call<void>("ui_ready"),
  catalogStatus: () => call<T.CatalogStatus>("catalog_status"),
  openUrl: (url: string) => call<void>("open_url", { url }),
  helperStatus: () => call<T.HelperStatus>("helper_status"),
  helperInstall: () => call<T.HelperStatus>("helper_install"),
  helperUninstall: () => call<T.HelperStatus>("helper_uninstall"),
  helperOpenSettings: () => call<void>("helper_open_settings"),

  onEvent: (handler: (event: T.CoreEvent) => void) => on("core", handler),
  onScan: (handler: (scan: T.LastScan) => void) => on("scan", handler),
  onWatch: (handler: (status: T.WatchStatus) => void) => on("watch", handler),
  onLanguage: (handler: (info: T.LanguageInfo) => void) => on("language", handler),
  onSignIn: (handler: (outcome: T.SignInOutcome) => void) => on("sign_in", handler),
  onQuickShown: (handler: () => void) => on<unknown>("quick_shown", () => handler()),
  onQuickProblem: (handler: (text: string) => void) => on("quick_problem", handler),
};

/** Moves the window with the pointer from a drag region; nothing in a plain browser. */
export function startDragging(): void {
  const t = transport ?? shellTransport();
  t?.startDragging?.().catch(() => {});
}

/**
 * Listens for a component's lifetime: when the component goes away before the subscription is in
 * place, it stops listening as soon as the unlisten operation arrives. A failed subscription is
 * ignored.
 */
export function listenWhileMounted(subscribe: () => Promise<Unlisten>): () => void {
  let gone = false;
  let stop: Unlisten | undefined;
  subscribe().then(
    (unlisten) => {
      if (gone) unlisten();
      else stop = unlisten;
    },
    () => {},
  );
  return () => {
    gone = true;
    stop?.();
  };
}
