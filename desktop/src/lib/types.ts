// Record shapes as the host sends them; keys exactly as on the wire.

export type TroubleKind =
  | "unreachable" | "refused" | "timeout" | "tls" | "rejected" | "dropped" | "token" | "crashed";

export interface ConnectionTrouble {
  kind: TroubleKind;
  reason: string;
  detail?: string;
  attempts: number;
  next_try_in_ms?: number;
  next_try_at_ms?: number;
}

export type ConnectionState =
  | { state: "offline"; trouble?: ConnectionTrouble }
  | { state: "signed_out" }
  | { state: "connecting"; trouble?: ConnectionTrouble }
  | { state: "online" }
  | { state: "blocked"; code: string; message: string };

export interface SessionInfo {
  email: string;
  server_version: string;
  can_stop?: boolean;
}

export type ProblemStatus =
  | "diagnosing" | "waiting_for_user" | "fixing" | "verifying" | "fixed" | "not_fixed" | "refused" | "ended";

export interface ProblemSummary {
  problem_id: string;
  status: ProblemStatus;
  title?: string;
  summary?: string;
  ended: boolean;
  local?: boolean;
  stopping?: boolean;
}

export interface ProblemView extends ProblemSummary {
  last_seq: number;
  entries: Entry[];
}

export interface AttachmentNote {
  kind: "screenshot" | "error_text";
  bytes: number;
}

export type CallPhase =
  | "awaiting_approval" | "awaiting_answer" | "approved" | "running" | "ok" | "error" | "denied"
  | "blocked" | "timeout" | "stopped";

export interface CallEntry {
  kind: "call";
  id: string;
  function: string;
  title: string;
  summary: string;
  function_kind: "check" | "action" | "ui";
  risk: "none" | "low" | "medium" | "high";
  needs_admin: boolean;
  permission_group?: string;
  params: Record<string, unknown>;
  why?: string;
  undo?: { strategy: "snapshot" | "inverse" | "holding-folder" | "none"; note: string };
  phase: CallPhase;
  blocked_reason?: string;
  result?: Record<string, unknown>;
  error?: { code: string; message: string };
  undo_id?: number;
  duration_ms?: number;
}

export interface StopChange {
  call_id: string;
  title: string;
  undo_id?: number;
  text?: string;
}

export interface StopEntry {
  kind: "stop";
  id: string;
  state: "stopping" | "stopped" | "superseded";
  text: string;
  done: true;
  changes?: StopChange[];
}

export type ControlState =
  | "permissions" | "working" | "done" | "needs_user" | "cannot" | "took_over" | "stopped" | "failed";

export interface ControlEntry {
  kind: "control";
  id: string;
  state: ControlState;
  permissions?: { screen: boolean; accessibility: boolean };
  text: string;
  done: true;
}

export type Entry =
  | { kind: "user"; id: string; text: string; attachments?: AttachmentNote[] }
  | { kind: "assistant"; id: string; text: string; done: boolean }
  | CallEntry
  | StopEntry
  | ControlEntry;

export interface ConversationView {
  id: string;
  title?: string;
  earlier: Entry[];
  problems: number;
  started_at: number;
}

export interface ConversationSummary {
  id: string;
  title: string | null;
  started_at: number;
  updated_at: number;
  status: ProblemStatus;
  problems: number;
}

export interface Snapshot {
  connection: ConnectionState;
  session?: SessionInfo;
  problem?: ProblemView;
  conversation?: ConversationView;
}

export type CoreEvent =
  | { kind: "connection"; connection: ConnectionState }
  | { kind: "session"; session: SessionInfo | null }
  | { kind: "problem"; problem: ProblemSummary }
  | { kind: "entry"; problem_id: string; entry: Entry }
  | { kind: "conversation"; conversation: ConversationView | null }
  | { kind: "error"; code: string; message: string; problem_id?: string; fatal: boolean };

export type FunctionOutcome =
  | { status: "ok"; result: Record<string, unknown>; duration_ms: number }
  | { status: "error"; code: string; message: string }
  | { status: "denied" }
  | { status: "timeout" };

export type ProblemSource = "bar" | "chip" | "scan" | "quick_bar";
export type EndReason = "user_closed" | "new_problem" | "app_quit";
export type UserEventKind = "undo" | "undo_failed" | "opened_settings" | "steps_done";

export type AuthState = { state: "signed_out" } | { state: "signed_in"; email: string; device_id: string };
export type Provider = "apple" | "google" | "microsoft";
export type VerifyResult = { ok: true; email: string; device_id: string } | { ok: false; error: "code_invalid" };

export type SignInOutcome =
  | { outcome: "signed_in"; email: string; device_id: string }
  | { outcome: "email_needed"; provider: Provider; email: string | null }
  | { outcome: "code_invalid" }
  | { outcome: "linked"; identity: Identity }
  | { outcome: "cancelled" }
  | { outcome: "timed_out" }
  | { outcome: "failed"; code: string; message: string };

export interface SignInFollowUp {
  email?: string;
  emailCode?: string;
}

export interface Identity {
  id: string;
  provider: Provider;
  email: string | null;
  private_relay: boolean;
}

export interface IdentitiesInfo {
  email: { address: string; codes_reach: boolean; private_relay: boolean };
  identities: Identity[];
}

export interface UpdateInfo {
  version: string;
  notes: string | null;
  date: string | null;
}

export interface UiStatus {
  active: string;
  pending: string | null;
}

export interface CatalogStatus {
  version: string;
  functions: number;
  signed_by: string;
  source: "built-in" | "downloaded" | "none";
  pending: string | null;
  last:
    | { state: "downloaded"; version: string }
    | { state: "refused" | "failed"; version: string; reason: string }
    | null;
}

export type PermissionGroup =
  | "printer" | "network" | "power" | "cleanup" | "apps" | "devices" | "system" | "settings";
export type PermissionMode = "auto" | "ask" | "never";

export interface OpenAtLogin {
  on: boolean;
  available: boolean;
}

export interface WatchStatus {
  on: boolean;
  busy: { app_id: string; name: string; minutes: number } | null;
  put_off: Record<string, number>;
}

export interface LanguageInfo {
  choice: string;
  system: string[];
  language: string;
}

export interface ActivityEntry {
  id: number;
  at: number;
  problem_id: string | null;
  kind: "check" | "action" | "undo" | "note";
  function: string | null;
  title: string;
  status: "ok" | "error" | "denied" | "timeout" | "undone";
  detail: string;
  undo_id: number | null;
}

export interface HelperStatus {
  state: "not_registered" | "enabled" | "requires_approval" | "not_found" | "unsupported";
  reachable: boolean;
  detail?: string;
}

export type Attachment =
  | { kind: "screenshot"; mime: "image/png" | "image/jpeg"; data_base64: string }
  | { kind: "error_text"; text: string };

export type ScanArea = "battery" | "disk" | "memory" | "network" | "printer" | "startup";

export interface HealthScan {
  score: number;
  scanned_at: string;
  attention: { area: ScanArea; severity: "warn" | "crit"; summary: string }[];
  battery?: {
    present?: boolean; percent?: number; cycles?: number; max_capacity_percent?: number;
    condition?: "normal" | "worn" | "service recommended";
  };
  disk?: { free_gb?: number; total_gb?: number; health?: "ok" | "warn" | "fail" | "unknown" };
  memory?: { total_gb?: number; pressure?: "normal" | "warn" | "critical"; swap_used_gb?: number };
  network?: { online?: boolean; connection?: "wifi" | "ethernet" | "none"; wifi_signal_dbm?: number | null; wifi_quality?: string };
  printer?: { count?: number; stuck_jobs?: number; paused?: number };
  startup?: { login_items?: number };
}

export interface LastScan {
  at: number;
  result: HealthScan;
}

export interface Capture {
  mime: string;
  bytes: number;
  data_base64: string;
}

export type WatchCard = "disk_failing" | "disk_full" | "battery_service" | `busy_app:${string}`;
