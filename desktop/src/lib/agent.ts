import { useEffect, useState } from "preact/hooks";
import { core, listenWhileMounted } from "./core";
import { inAppWindow } from "./env";
import type {
  ConnectionState, ConversationView, CoreEvent, Entry, ProblemSummary, SessionInfo, Snapshot,
} from "./types";

export interface AgentState {
  connection: ConnectionState;
  session: SessionInfo | null;
  problem: ProblemSummary | null;
  entries: Entry[];
  conversation: ConversationView | null;
  /** Key of the newest user message known to have gone out (see isUnsent). */
  sentUpTo: string | null;
}

export const initialAgentState: AgentState = {
  connection: { state: "offline" },
  session: null,
  problem: null,
  entries: [],
  conversation: null,
  sentUpTo: null,
};

// User entry ids restart with each problem, so the problem is part of the key.
export function lastUserKey(problem: ProblemSummary | null, entries: readonly Entry[]): string | null {
  const last = entries[entries.length - 1];
  if (!problem || !last || last.kind !== "user") return null;
  return `${problem.problem_id}/${last.id}`;
}

export function isUnsent(state: AgentState): boolean {
  if (state.connection.state === "online") return false;
  const key = lastUserKey(state.problem, state.entries);
  return key !== null && key !== state.sentUpTo;
}

export function fromSnapshot(snapshot: Snapshot): AgentState {
  const p = snapshot.problem;
  const problem: ProblemSummary | null = p
    ? strip({
        problem_id: p.problem_id, status: p.status, title: p.title, summary: p.summary,
        ended: p.ended, local: p.local, stopping: p.stopping,
      })
    : null;
  const entries = p?.entries ?? [];
  // After a reload nobody knows whether the newest message went out; calling a sent one unsent
  // would make the user type it twice, so it counts as sent.
  return {
    connection: snapshot.connection,
    session: snapshot.session ?? null,
    problem,
    entries,
    conversation: snapshot.conversation ?? null,
    sentUpTo: lastUserKey(problem, entries),
  };
}

function strip<T extends object>(record: T): T {
  const out = {} as T;
  for (const [k, v] of Object.entries(record)) if (v !== undefined) (out as Record<string, unknown>)[k] = v;
  return out;
}

function apply(state: AgentState, event: CoreEvent): AgentState {
  switch (event.kind) {
    case "connection":
      return { ...state, connection: event.connection };
    case "session":
      return { ...state, session: event.session };
    case "problem": {
      const same = state.problem?.problem_id === event.problem.problem_id;
      return { ...state, problem: event.problem, entries: same ? state.entries : [] };
    }
    case "entry": {
      if (!state.problem || event.problem_id !== state.problem.problem_id) return state;
      const at = state.entries.findIndex((e) => e.id === event.entry.id);
      const entries = at < 0 ? [...state.entries, event.entry] : state.entries.map((e, i) => (i === at ? event.entry : e));
      return { ...state, entries };
    }
    case "conversation":
      return { ...state, conversation: event.conversation };
    default:
      // "error" is drawn by no screen; unknown kinds come from a newer app.
      return state;
  }
}

export function reduce(state: AgentState, event: CoreEvent): AgentState {
  const next = apply(state, event);
  if (next.connection.state !== "online") return next;
  const sent = lastUserKey(next.problem, next.entries);
  return sent === next.sentUpTo ? next : { ...next, sentUpTo: sent };
}

const actions = {
  start: core.startProblem,
  rescue: core.startRescue,
  send: core.sendMessage,
  decide: core.decideCall,
  answer: core.answerCall,
  end: () => core.endProblem("user_closed"),
  stop: core.stopTurn,
  connect: core.connect,
  event: core.userEvent,
  undo: core.undoChange,
  openSettings: core.openSettingsPage,
  askPermission: core.controlAskPermission,
  declineControl: core.controlDecline,
  openConversation: core.conversationOpen,
};

export type AgentActions = typeof actions;

export function useAgent(): AgentState & AgentActions {
  const [state, setState] = useState<AgentState>(initialAgentState);
  useEffect(() => {
    if (!inAppWindow) return;
    let alive = true;
    const stop = listenWhileMounted(() => core.onEvent((e) => setState((s) => reduce(s, e))));
    core.snapshot().then(
      (snap) => { if (alive) setState(fromSnapshot(snap)); },
      () => {},
    );
    return () => { alive = false; stop(); };
  }, []);
  return { ...state, ...actions };
}
