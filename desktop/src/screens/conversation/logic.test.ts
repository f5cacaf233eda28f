import { afterEach, describe, expect, it } from "vitest";
import { setLanguage } from "../../i18n";
import type { CallEntry, CallPhase, ConnectionState, Entry, ProblemStatus, ProblemSummary, SessionInfo } from "../../lib/types";
import {
  awaitingAgent, endingSaidByCard, groupEntries, saysStopped, showStop, stillRunningIds, stopChangeText, stoppingText,
  withoutRepeatedEnding,
} from "./logic";
import { callSteps, groupTitles, stepsSummary } from "./steps";

afterEach(() => setLanguage("en"));

function call(id: string, kind: CallEntry["function_kind"], phase: CallPhase, over: Partial<CallEntry> = {}): CallEntry {
  return {
    kind: "call", id, function: `test.${id}`, title: `Title ${id}`, summary: `Summary ${id}`, function_kind: kind,
    risk: "low", needs_admin: false, params: {}, phase, ...over,
  };
}
const user = (id: string): Entry => ({ kind: "user", id, text: "help" });
const said = (id: string, done = true, text = "words"): Entry => ({ kind: "assistant", id, text, done });
const stop = (state: "stopping" | "stopped" | "superseded"): Entry => ({ kind: "stop", id: `s_${state}`, state, text: "", done: true });
const control = (state: "permissions" | "working" | "done"): Entry => ({ kind: "control", id: `c_${state}`, state, text: "", done: true });
const noAnswer = (id: string, kind: CallEntry["function_kind"]) => call(id, kind, "timeout", { error: { code: "no_answer", message: "" } });

describe("groupEntries", () => {
  const shape = (entries: Entry[]) => groupEntries(entries).map((b) =>
    b.kind === "entry" ? b.entry.id : b.kind === "card" ? `card:${b.call.id}` : `${b.id}[${b.calls.map((c) => c.id).join(",")}]`);

  it.each<[string, Entry[], string[]]>([
    ["three checks make one group", [user("u1"), call("a", "check", "ok"), call("b", "check", "running"), call("c", "check", "ok")],
      ["u1", "steps-a[a,b,c]"]],
    ["text between checks starts a new group", [call("a", "check", "ok"), said("t1"), call("b", "check", "ok")],
      ["steps-a[a]", "t1", "steps-b[b]"]],
    ["an approved action is a card and a step; checks after it join", [call("a", "check", "ok"), call("x", "action", "approved"),
      call("b", "check", "ok")], ["steps-a[a]", "card:x", "steps-x[x,b]"]],
    ["an action awaiting approval is only a card", [call("x", "action", "awaiting_approval"), call("b", "check", "ok")],
      ["card:x", "steps-b[b]"]],
    ["an action stopped before it started is only a card", [call("x", "action", "stopped")], ["card:x"]],
    ["a denied action is only a card", [call("x", "action", "denied")], ["card:x"]],
    ["an action that failed is a card and a step", [call("x", "action", "error")], ["card:x", "steps-x[x]"]],
    ["a no-answer action is no step", [noAnswer("x", "action")], ["card:x"]],
    ["an action that timed out on the Mac is a step", [call("x", "action", "timeout", { error: { code: "timeout", message: "" } })],
      ["card:x", "steps-x[x]"]],
    ["a ui call is a card and no step", [call("q", "ui", "ok"), call("b", "check", "ok")], ["card:q", "steps-b[b]"]],
    ["stop and control entries stand alone", [stop("stopped"), control("done")], ["s_stopped", "c_done"]],
  ])("%s", (_name, entries, expected) => {
    expect(shape(entries)).toEqual(expected);
  });
});

describe("awaitingAgent", () => {
  it.each<[string, Entry[], ProblemStatus, boolean]>([
    ["a pending call has the floor even under a reply", [call("x", "action", "awaiting_approval"), user("u2")], "waiting_for_user", false],
    ["a running check has the floor", [call("a", "check", "running")], "diagnosing", false],
    ["a live control session", [control("working")], "fixing", false],
    ["a finished control session", [control("done")], "fixing", true],
    ["a stop last", [user("u1"), stop("stopped")], "diagnosing", false],
    ["the user's message last", [said("t1"), user("u2")], "waiting_for_user", true],
    ["waiting for the user", [said("t1")], "waiting_for_user", false],
    ["streaming text", [said("t1", false)], "diagnosing", false],
    ["finished text while diagnosing", [said("t1")], "diagnosing", true],
    ["finished text while verifying", [said("t1")], "verifying", true],
    ["a check answered while fixing", [call("a", "check", "ok")], "fixing", true],
    ["an ended problem", [said("t1")], "fixed", false],
    ["no entries yet", [], "diagnosing", true],
  ])("%s", (_name, entries, status, expected) => {
    expect(awaitingAgent(entries, status)).toBe(expected);
  });
});

describe("showStop", () => {
  const online: ConnectionState = { state: "online" };
  const session: SessionInfo = { email: "a@b.c", server_version: "1", can_stop: true };
  const problem: ProblemSummary = { problem_id: "p1", status: "diagnosing", ended: false };
  const base: { connection: ConnectionState; session: SessionInfo | null; problem: ProblemSummary | null; entries: Entry[] } =
    { connection: online, session, problem, entries: [user("u1")] };
  it.each<[string, Partial<typeof base>, boolean]>([
    ["while the agent works", {}, true],
    ["while a check runs", { entries: [call("a", "check", "running")] }, true],
    ["while an approved change starts", { entries: [call("x", "action", "approved")] }, true],
    ["not while an approval card waits", { entries: [call("a", "check", "running"), call("x", "action", "awaiting_approval")] }, false],
    ["not while a question waits", { entries: [call("q", "ui", "awaiting_answer")] }, false],
    ["not while permissions are asked", { entries: [control("permissions")] }, false],
    ["while the screen is controlled", { entries: [control("working")] }, true],
    ["not while the agent waits for a reply", { problem: { ...problem, status: "waiting_for_user" }, entries: [said("t1")] }, false],
    ["not in the network rescue", { problem: { ...problem, local: true } }, false],
    ["not once the problem is over", { problem: { ...problem, ended: true } }, false],
    ["not while stopping", { problem: { ...problem, stopping: true } }, false],
    ["not when the session does not offer Stop", { session: { ...session, can_stop: false } }, false],
    ["not without a session", { session: null }, false],
    ["not while offline", { connection: { state: "offline" } }, false],
    ["not without a problem", { problem: null }, false],
  ])("%s", (_name, over, expected) => {
    expect(showStop({ ...base, ...over })).toBe(expected);
  });
});

describe("changes that still run", () => {
  const repair = call("r", "action", "ok", { function: "system.disk_repair", title: "Repair the drive", params: { disk: "disk2" },
    result: { result: "still_running" } });
  const verify = (id: string, disk: string, result: Record<string, unknown>) =>
    call(id, "check", "ok", { function: "system.disk_verify", params: { disk }, result });
  it.each<[string, Entry[], string[]]>([
    ["a repair answering still running", [repair], ["r"]],
    ["a check of the same drive still repairing keeps it running", [repair, verify("v", "disk2", { result: "still_running", reason: "repairing" })], ["r"]],
    ["a check of the same drive answering anything else ends it", [repair, verify("v", "disk2", { result: "ok" })], []],
    ["a check of another drive does not", [repair, verify("v", "disk3", { result: "ok" })], ["r"]],
    ["a check before the repair does not", [verify("v", "disk2", { result: "ok" }), repair], ["r"]],
    ["another action answering still running stays running", [call("o", "action", "ok", { result: { result: "still_running" } }),
      verify("v", "disk2", { result: "ok" })], ["o"]],
    ["a check answering still running is no change", [call("c", "check", "ok", { result: { result: "still_running" } })], []],
  ])("%s", (_name, entries, ids) => {
    expect([...stillRunningIds(entries)]).toEqual(ids);
  });

  it("its step, group and stop line never call it done", () => {
    const ids = stillRunningIds([repair]);
    const steps = callSteps([repair], ids);
    expect(steps).toEqual([{ id: "r", label: "Repair the drive", state: "ongoing", value: "still running" }]);
    const { title, doneTitle, kind } = groupTitles([repair]);
    expect(stepsSummary(title, doneTitle, steps, kind)).toEqual({ state: "ongoing", text: "Still running · Repair the drive" });
    expect(stopChangeText({ call_id: "r", title: "host title" }, [repair], ids))
      .toBe("“Repair the drive” is still running. Keep the drive plugged in until Tovelo says it's done. Type below to ask how it's going.");
    expect(stopChangeText({ call_id: "r", title: "host title" }, [repair], new Set()))
      .toBe("“Repair the drive” finished before Tovelo stopped.");
    expect(stopChangeText({ call_id: "gone", title: "Host title" }, [repair], new Set(["gone"]))).toBe("“Host title” is still running.");
  });

  it("the stopping line names what to keep in mind for the running action", () => {
    expect(stoppingText([{ ...repair, phase: "running" }])).toBe("Stopping after this step… Keep the drive plugged in.");
    expect(stoppingText([call("x", "action", "running")])).toBe("Stopping after this step…");
    expect(stoppingText([])).toBe("Stopping after this step…");
  });
});

describe("step group summaries", () => {
  const summary = (calls: CallEntry[]) => {
    const { title, doneTitle, kind } = groupTitles(calls);
    return stepsSummary(title, doneTitle, callSteps(calls, new Set()), kind);
  };
  it.each<[string, CallEntry[], string, string]>([
    ["checks while one runs", [call("a", "check", "ok"), call("b", "check", "running"), call("c", "check", "ok")], "running", "Checking…"],
    ["three checks all good", [call("a", "check", "ok"), call("b", "check", "ok"), call("c", "check", "ok")], "ok", "Checked · 3 checks, all good"],
    ["one warning", [call("a", "check", "ok"), call("b", "check", "timeout"), call("c", "check", "ok")], "warn", "Checked · 3 checks, 1 needs attention"],
    ["two flagged", [call("a", "check", "error"), call("b", "check", "denied")], "warn", "Checked · 2 checks, 2 need attention"],
    ["one check", [call("a", "check", "ok")], "ok", "Checked · 1 check, all good"],
    ["a fix group", [call("x", "action", "ok"), call("b", "check", "ok")], "ok", "Done · 2 steps done"],
    ["a fix group while starting", [call("x", "action", "approved")], "running", "Fixing…"],
    ["a stopped fix group", [call("x", "action", "ok"), call("b", "check", "stopped")], "stopped", "Stopped · 1 of 2 steps done"],
    ["a stopped single check", [call("b", "check", "stopped")], "stopped", "Stopped · 0 of 1 check done"],
  ])("%s", (_name, calls, state, text) => {
    expect(summary(calls)).toEqual({ state, text });
  });

  it("phase words go with the steps", () => {
    expect(callSteps([call("x", "action", "approved"), call("a", "check", "ok"), call("b", "check", "error")], new Set()).map((s) => s.value))
      .toEqual(["starting…", undefined, "failed"]);
  });
});

describe("endings", () => {
  it.each<[string, boolean]>([
    ["Stopped. Nothing was changed.", true], ["  stopped", true], ["Arrêté.", true], ["Detenido. Nada cambió.", true],
    ["GESTOPPT hier", true], ["Stoppedness is fine.", false], ["Parados.", false], ["It stopped.", false],
  ])("saysStopped(%j) → %s", (summary, expected) => {
    expect(saysStopped(summary)).toBe(expected);
  });

  const ended = (status: ProblemStatus, summary?: string): ProblemSummary => ({ problem_id: "p", status, ended: true, summary });
  it.each<[string, ProblemSummary, Entry[], boolean]>([
    ["a stopped one-step request under a stopped card", ended("not_fixed", "Stopped. Nothing was changed."), [call("x", "action", "stopped")], true],
    ["French works the same", ended("ended", "Arrêté."), [call("x", "action", "stopped")], true],
    ["a fixed problem always gets its card", ended("fixed", "Stopped. Nothing was changed."), [call("x", "action", "stopped")], false],
    ["another ending", ended("not_fixed", "Could not fix it."), [call("x", "action", "stopped")], false],
    ["the last entry is text", ended("not_fixed", "Stopped."), [call("x", "action", "stopped"), said("t")], false],
    ["a stopped check", ended("not_fixed", "Stopped."), [call("a", "check", "stopped")], false],
  ])("endingSaidByCard: %s", (_name, problem, drawn, expected) => {
    expect(endingSaidByCard(problem, drawn)).toBe(expected);
  });

  it.each<[string, ProblemSummary, number]>([
    ["the last text equal to the summary is dropped", ended("fixed", " All done. "), 1],
    ["an open problem keeps it", { problem_id: "p", status: "fixing", ended: false, summary: "All done." }, 2],
    ["a different summary keeps it", ended("fixed", "Something else."), 2],
    ["no summary keeps it", ended("fixed"), 2],
  ])("withoutRepeatedEnding: %s", (_name, problem, left) => {
    expect(withoutRepeatedEnding(problem, [user("u1"), said("t1", true, "All done.\n")])).toHaveLength(left);
  });
});
