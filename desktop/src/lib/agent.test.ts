import { describe, expect, it } from "vitest";
import { type AgentState, fromSnapshot, initialAgentState, isUnsent, lastUserKey, reduce } from "./agent";
import type { ConnectionState, CoreEvent, Entry, ProblemSummary, ProblemView } from "./types";

const online: ConnectionState = { state: "online" };
const connecting: ConnectionState = { state: "connecting" };
const problem = (id: string, extra: Partial<ProblemSummary> = {}): ProblemSummary => ({
  problem_id: id, status: "diagnosing", ended: false, ...extra,
});
const user = (id: string, text = "hi"): Entry => ({ kind: "user", id, text });
const said = (id: string, text: string, done = true): Entry => ({ kind: "assistant", id, text, done });

function state(over: Partial<AgentState>): AgentState {
  return { ...initialAgentState, ...over };
}

function run(start: AgentState, events: CoreEvent[]): AgentState {
  return events.reduce(reduce, start);
}

describe("reduce, one table row per event kind", () => {
  const base = state({ connection: connecting, problem: problem("p1"), entries: [user("u_1")] });
  const session = { email: "a@b.c", server_version: "1.2" };
  const conversation = { id: "c1", earlier: [], problems: 0, started_at: 5 };
  it.each<[string, CoreEvent, Partial<AgentState>]>([
    ["connection replaces the state", { kind: "connection", connection: { state: "blocked", code: "app_too_old", message: "m" } },
      { connection: { state: "blocked", code: "app_too_old", message: "m" } }],
    ["session replaces the session", { kind: "session", session }, { session }],
    ["same problem keeps the entries", { kind: "problem", problem: problem("p1", { status: "fixing" }) },
      { problem: problem("p1", { status: "fixing" }) }],
    ["new problem empties the entries", { kind: "problem", problem: problem("p2") }, { problem: problem("p2"), entries: [] }],
    ["entry of the current problem is appended", { kind: "entry", problem_id: "p1", entry: said("a_1", "yes") },
      { entries: [user("u_1"), said("a_1", "yes")] }],
    ["entry of another problem changes nothing", { kind: "entry", problem_id: "p0", entry: said("a_1", "yes") }, {}],
    ["conversation replaces the conversation", { kind: "conversation", conversation }, { conversation }],
    ["error is drawn by nobody", { kind: "error", code: "x", message: "y", fatal: true }, {}],
    ["unknown kinds from a newer app are ignored", { kind: "telemetry", x: 1 } as unknown as CoreEvent, {}],
  ])("%s", (_name, event, change) => {
    expect(reduce(base, event)).toEqual({ ...base, ...change });
  });

  it("an entry without a current problem is ignored", () => {
    const empty = state({ connection: online });
    expect(reduce(empty, { kind: "entry", problem_id: "p1", entry: user("u_1") })).toEqual(empty);
  });

  it("two entries with one id leave the newer at the older one's place", () => {
    const s = run(state({ problem: problem("p1") }), [
      { kind: "entry", problem_id: "p1", entry: said("a_1", "Look") },
      { kind: "entry", problem_id: "p1", entry: user("u_2") },
      { kind: "entry", problem_id: "p1", entry: said("a_1", "Looking at it", false) },
    ]);
    expect(s.entries).toEqual([said("a_1", "Looking at it", false), user("u_2")]);
  });
});

describe("sent marks", () => {
  it("a message typed while connecting stays unsent until online, then is sent with no entry change", () => {
    let s = state({ connection: connecting, problem: problem("p1") });
    s = reduce(s, { kind: "entry", problem_id: "p1", entry: user("u_1") });
    expect(isUnsent(s)).toBe(true);
    s = reduce(s, { kind: "connection", connection: { state: "offline" } });
    expect(isUnsent(s)).toBe(true);
    const entries = s.entries;
    s = reduce(s, { kind: "connection", connection: online });
    expect(s.sentUpTo).toBe("p1/u_1");
    expect(s.entries).toBe(entries);
    s = reduce(s, { kind: "connection", connection: connecting });
    expect(isUnsent(s)).toBe(false);
  });

  it("a message typed while online counts as sent after the connection drops", () => {
    const s = run(state({ connection: online, problem: problem("p1") }), [
      { kind: "entry", problem_id: "p1", entry: user("u_1") },
      { kind: "connection", connection: { state: "offline" } },
    ]);
    expect(isUnsent(s)).toBe(false);
  });

  it("the same user id in a new problem is a new message", () => {
    const s = run(state({ connection: online, problem: problem("p1"), entries: [user("u_1")], sentUpTo: "p1/u_1" }), [
      { kind: "connection", connection: connecting },
      { kind: "problem", problem: problem("p2") },
      { kind: "entry", problem_id: "p2", entry: user("u_1") },
    ]);
    expect(isUnsent(s)).toBe(true);
  });
});

describe("lastUserKey and isUnsent", () => {
  it.each<[string, AgentState, string | null, boolean]>([
    ["no problem", state({ entries: [user("u_1")] }), null, false],
    ["no entries", state({ problem: problem("p1") }), null, false],
    ["newest is the assistant's", state({ problem: problem("p1"), entries: [user("u_1"), said("a_1", "x")] }), null, false],
    ["newest is the user's, offline, not sent", state({ problem: problem("p1"), entries: [user("u_2")] }), "p1/u_2", true],
    ["newest is the user's, offline, sent", state({ problem: problem("p1"), entries: [user("u_2")], sentUpTo: "p1/u_2" }), "p1/u_2", false],
    ["older message sent, newer not", state({ problem: problem("p1"), entries: [user("u_1"), user("u_2")], sentUpTo: "p1/u_1" }), "p1/u_2", true],
    ["online is never unsent", state({ connection: online, problem: problem("p1"), entries: [user("u_2")] }), "p1/u_2", false],
  ])("%s", (_name, s, key, unsent) => {
    expect(lastUserKey(s.problem, s.entries)).toBe(key);
    expect(isUnsent(s)).toBe(unsent);
  });
});

describe("fromSnapshot", () => {
  const view: ProblemView = {
    problem_id: "p9", status: "fixing", title: "Wi-Fi", ended: false, local: true, last_seq: 42,
    entries: [said("a_1", "x"), user("u_3")],
  };

  it("keeps the problem's summary fields only and marks the last user message sent", () => {
    const s = fromSnapshot({ connection: { state: "offline" }, problem: view });
    expect(s).toEqual({
      connection: { state: "offline" },
      session: null,
      problem: { problem_id: "p9", status: "fixing", title: "Wi-Fi", ended: false, local: true },
      entries: view.entries,
      conversation: null,
      sentUpTo: "p9/u_3",
    });
    expect(isUnsent(s)).toBe(false);
  });

  it("without a problem gives no problem and no entries", () => {
    const session = { email: "a@b.c", server_version: "2", can_stop: true };
    expect(fromSnapshot({ connection: online, session })).toEqual({
      ...initialAgentState, connection: online, session,
    });
  });

  it("replaces what events built before it, later events apply on top", () => {
    const early = reduce(initialAgentState, { kind: "problem", problem: problem("old") });
    expect(early.problem?.problem_id).toBe("old");
    const s = reduce(fromSnapshot({ connection: connecting, problem: view }), {
      kind: "entry", problem_id: "p9", entry: said("a_2", "more"),
    });
    expect(s.problem?.problem_id).toBe("p9");
    expect(s.entries.map((e) => e.id)).toEqual(["a_1", "u_3", "a_2"]);
  });
});
