// Step groups: calls drawn as rows under one summary line.
import { pick, t } from "../../i18n";
import { functionTitle } from "../../lib/cards";
import type { CallEntry, CallPhase } from "../../lib/types";

export type StepState = "running" | "ok" | "warn" | "crit" | "stopped" | "ongoing";

export interface Step {
  id: string;
  label: string;
  state: StepState;
  value?: string;
}

export function stateOfPhase(phase: CallPhase): StepState {
  switch (phase) {
    case "ok": return "ok";
    case "error": return "crit";
    case "denied": case "blocked": case "timeout": return "warn";
    case "stopped": return "stopped";
    default: return "running";
  }
}

export function callSteps(calls: readonly CallEntry[], stillRunning: ReadonlySet<string>): Step[] {
  const words = t().conversation;
  return calls.map((call) => {
    const label = functionTitle(call.function, call.title);
    if (stillRunning.has(call.id)) return { id: call.id, label, state: "ongoing", value: words.stillRunningValue };
    return { id: call.id, label, state: stateOfPhase(call.phase), value: pick(words.phase as Record<string, string>, call.phase) };
  });
}

export function groupTitles(calls: readonly CallEntry[]): { title: string; doneTitle: string; kind: "checks" | "fix" } {
  const words = t().conversation;
  return calls.some((c) => c.function_kind === "action")
    ? { title: words.fixing, doneTitle: words.fixDone, kind: "fix" }
    : { title: words.checking, doneTitle: words.checked, kind: "checks" };
}

export function stepsSummary(title: string, doneTitle: string, steps: readonly Step[], kind: "checks" | "fix"):
  { state: StepState; text: string } {
  const words = t().ui.steps;
  if (steps.some((s) => s.state === "running")) return { state: "running", text: words.running(title) };
  const ongoing = steps.filter((s) => s.state === "ongoing");
  if (ongoing.length > 0) {
    return { state: "ongoing", text: ongoing.length === 1 ? words.stillRunning(ongoing[0].label) : words.steps(ongoing.length) };
  }
  if (steps.some((s) => s.state === "stopped")) {
    const done = steps.filter((s) => s.state !== "stopped").length;
    return { state: "stopped", text: words.stopped(done, steps.length, kind === "fix") };
  }
  const flagged = steps.filter((s) => s.state === "warn" || s.state === "crit").length;
  const state: StepState = flagged > 0 ? "warn" : "ok";
  if (kind === "fix") return { state, text: words.fixDone(doneTitle, steps.length) };
  return { state, text: words.checksDone(doneTitle, steps.length, flagged) };
}
