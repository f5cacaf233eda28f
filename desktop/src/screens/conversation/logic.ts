// Pure readings of a problem's entries: how they are grouped, who has the floor, and which
// changes still run after their call answered.
import { pick, t } from "../../i18n";
import { functionTitle } from "../../lib/cards";
import type {
  CallEntry, CallPhase, ConnectionState, ControlState, Entry, ProblemStatus, ProblemSummary, SessionInfo, StopChange,
} from "../../lib/types";

export const FOLLOW_SLACK_PX = 48;

const PENDING: readonly CallPhase[] = ["awaiting_approval", "awaiting_answer", "approved", "running"];
const CARD_WAITS: readonly CallPhase[] = ["awaiting_approval", "awaiting_answer"];
const STEP_BUSY: readonly CallPhase[] = ["approved", "running"];
const STEP_PHASES: readonly CallPhase[] = ["approved", "running", "ok", "error", "timeout"];
const CONTROL_LIVE: readonly ControlState[] = ["permissions", "working"];

export type Block =
  | { kind: "entry"; entry: Exclude<Entry, CallEntry> }
  | { kind: "steps"; id: string; calls: CallEntry[] }
  | { kind: "card"; call: CallEntry };

export function isNoAnswer(call: CallEntry): boolean {
  return call.phase === "timeout" && call.error?.code === "no_answer";
}

export function groupEntries(entries: readonly Entry[]): Block[] {
  const blocks: Block[] = [];
  for (const entry of entries) {
    if (entry.kind !== "call") {
      blocks.push({ kind: "entry", entry });
      continue;
    }
    if (entry.function_kind === "check") {
      const last = blocks[blocks.length - 1];
      if (last?.kind === "steps") last.calls.push(entry);
      else blocks.push({ kind: "steps", id: `steps-${entry.id}`, calls: [entry] });
      continue;
    }
    blocks.push({ kind: "card", call: entry });
    if (entry.function_kind === "action" && STEP_PHASES.includes(entry.phase) && !isNoAnswer(entry)) {
      blocks.push({ kind: "steps", id: `steps-${entry.id}`, calls: [entry] });
    }
  }
  return blocks;
}

const STOPPED_WORD = /^(stopped|detenido|arrêté|gestoppt|interrotto|parado)(\.|\s|$)/iu;

export function saysStopped(summary: string): boolean {
  return STOPPED_WORD.test(summary.trim());
}

/** The service tells most endings twice; the result card or closing line keeps the one copy. */
export function withoutRepeatedEnding(problem: ProblemSummary, entries: readonly Entry[]): Entry[] {
  const last = entries[entries.length - 1];
  if (problem.ended && problem.summary !== undefined && last?.kind === "assistant"
    && last.text.trim() === problem.summary.trim()) return entries.slice(0, -1);
  return [...entries];
}

export function endingSaidByCard(problem: ProblemSummary, drawn: readonly Entry[]): boolean {
  const last = drawn[drawn.length - 1];
  return problem.ended && problem.status !== "fixed" && problem.summary !== undefined && saysStopped(problem.summary)
    && last?.kind === "call" && last.function_kind === "action" && last.phase === "stopped";
}

const calls = (entries: readonly Entry[]) => entries.filter((e): e is CallEntry => e.kind === "call");

export function awaitingAgent(entries: readonly Entry[], status: ProblemStatus): boolean {
  if (calls(entries).some((c) => PENDING.includes(c.phase))) return false;
  if (entries.some((e) => e.kind === "control" && CONTROL_LIVE.includes(e.state))) return false;
  const last = entries[entries.length - 1];
  if (last?.kind === "stop") return false;
  if (last?.kind === "user") return true;
  if (status === "waiting_for_user") return false;
  if (last?.kind === "assistant" && !last.done) return false;
  return status === "diagnosing" || status === "fixing" || status === "verifying";
}

export function isWorking(entries: readonly Entry[], status: ProblemStatus): boolean {
  const all = calls(entries);
  if (all.some((c) => CARD_WAITS.includes(c.phase))) return false;
  if (entries.some((e) => e.kind === "control" && e.state === "permissions")) return false;
  if (all.some((c) => STEP_BUSY.includes(c.phase))) return true;
  if (entries.some((e) => e.kind === "control" && e.state === "working")) return true;
  return awaitingAgent(entries, status);
}

export function showStop(state: {
  connection: ConnectionState; session: SessionInfo | null; problem: ProblemSummary | null; entries: readonly Entry[];
}): boolean {
  const p = state.problem;
  return state.connection.state === "online" && state.session?.can_stop === true && p !== null && !p.ended
    && !p.local && !p.stopping && isWorking(state.entries, p.status);
}

function stillRunningAgainst(call: CallEntry, later: readonly Entry[]): boolean {
  if (call.function_kind !== "action" || call.phase !== "ok" || call.result?.result !== "still_running") return false;
  if (call.function !== "system.disk_repair") return true;
  return !later.some((e) => e.kind === "call" && e.function === "system.disk_verify" && e.phase === "ok"
    && e.params.disk === call.params.disk
    && !(e.result?.result === "still_running" && e.result?.reason === "repairing"));
}

export function stillRunning(call: CallEntry, later: readonly Entry[]): boolean {
  return stillRunningAgainst(call, later);
}

export function stillRunningIds(entries: readonly Entry[]): Set<string> {
  const ids = new Set<string>();
  entries.forEach((e, i) => {
    if (e.kind === "call" && stillRunningAgainst(e, entries.slice(i + 1))) ids.add(e.id);
  });
  return ids;
}

export function keepInMind(fn: string): string | undefined {
  return pick(t().conversation.keepInMind as Record<string, string>, fn);
}

export function stopChangeText(change: StopChange, entries: readonly Entry[], running: ReadonlySet<string>): string {
  const words = t().conversation;
  const call = calls(entries).find((c) => c.id === change.call_id);
  const title = call ? functionTitle(call.function, call.title) : change.title;
  if (!running.has(change.call_id)) return words.finishedBeforeStop(title);
  const keep = call ? keepInMind(call.function) : undefined;
  return keep ? words.stillRunningKeep(title, keep) : words.stillRunning(title);
}

export function stoppingText(entries: readonly Entry[]): string {
  const words = t().conversation;
  const runningAction = calls(entries).filter((c) => c.function_kind === "action" && c.phase === "running").pop();
  const keep = runningAction ? keepInMind(runningAction.function) : undefined;
  return keep ? words.stoppingKeep(keep) : words.stopping;
}
