// The conversation's cards and lines. Everything the service or the host wrote is drawn as
// text with its line breaks, never as markup.
import type { ComponentChildren } from "preact";
import { useWords } from "../../i18n";
import type { CardPill } from "../../lib/cards";
import type { ControlEntry } from "../../lib/types";
import { Button, Chip, Pill, Spinner } from "../../ui/components";
import { CheckIcon, ChevronIcon, CrossIcon, StopIcon, WarnIcon } from "../../ui/icons";
import type { Step, StepState } from "./steps";

export type ApprovalDecision = "fix" | "later" | "stopped" | "expired" | "blocked";
export type UndoState = "none" | "available" | "undoing" | "undone";

export function ApprovalCard({ title, body, pills, decision, onFix, onLater }: {
  title: string; body: string; pills: CardPill[]; decision?: ApprovalDecision; onFix: () => void; onLater: () => void;
}) {
  const words = useWords();
  const a = words.ui.approval;
  const note = decision === undefined ? null
    : { fix: a.approved, later: a.later, stopped: a.stopped, expired: a.expired, blocked: a.blocked }[decision];
  return (
    <section class={`ccard approval${decision ? " ccard-decided" : ""}`} aria-label={title} data-decision={decision ?? "waiting"}>
      <p class="ccard-eyebrow">{a.eyebrow}</p>
      <h3 class="ccard-title">{title}</h3>
      <p class="ccard-body selectable">{body}</p>
      <div class="ccard-pills">{pills.map((p) => <Pill key={p.text} tone={p.tone}>{p.text}</Pill>)}</div>
      {decision === undefined
        ? (
          <div class="ccard-actions">
            <Button onClick={onFix}>{a.fixIt}</Button>
            <Button variant="text" onClick={onLater}>{words.common.notNow}</Button>
          </div>
        )
        : <p class="ccard-note">{note}</p>}
    </section>
  );
}

export function QuestionCard({ question, choices, selected, closed, onChoose }: {
  question: string; choices: { id: string; label: string }[]; selected?: string; closed: boolean; onChoose: (id: string) => void;
}) {
  const words = useWords();
  const done = selected !== undefined || closed;
  return (
    <fieldset class={`ccard question${done ? " ccard-decided" : ""}`}>
      <legend class="ccard-title selectable">{question}</legend>
      <div class="question-chips">
        {choices.map((c) => (
          <Chip key={c.id} selected={selected === c.id} disabled={done} onClick={() => onChoose(c.id)}
            className={done && selected !== c.id ? "chip-faded" : undefined}>{c.label}</Chip>
        ))}
      </div>
      {closed && <p class="ccard-note">{words.conversation.noAnswer}</p>}
    </fieldset>
  );
}

export function TaskCard({ eyebrow, title, body, steps, note, actions }: {
  eyebrow: string; title: string; body?: string; steps?: string[]; note?: string; actions?: ComponentChildren;
}) {
  return (
    <section class={`ccard task${note !== undefined ? " ccard-decided" : ""}`} aria-label={title}>
      <p class="ccard-eyebrow">{eyebrow}</p>
      <h3 class="ccard-title selectable">{title}</h3>
      {body && <p class="ccard-body selectable">{body}</p>}
      {steps && steps.length > 0 && <ol class="task-steps selectable">{steps.map((s, i) => <li key={i}>{s}</li>)}</ol>}
      {note !== undefined ? <p class="ccard-note">{note}</p> : actions && <div class="ccard-actions">{actions}</div>}
    </section>
  );
}

export function UndoButton({ state, onUndo }: { state: UndoState; onUndo: () => void }) {
  const words = useWords();
  if (state === "none") return null;
  const label = state === "undoing" ? words.common.undoing : state === "undone" ? words.common.undone : words.common.undo;
  return <Button variant="link" class="undo" disabled={state !== "available"} onClick={onUndo}>{label}</Button>;
}

export function ResultCard({ summary, undo, onUndo, error }: {
  summary: string; undo: UndoState; onUndo: () => void; error?: string;
}) {
  const words = useWords();
  return (
    <>
      <section class="result" role="status">
        <span class="result-mark"><CheckIcon size={18} /></span>
        <div class="result-main">
          <p class="result-summary selectable">{summary}</p>
          <div class="result-links">
            <UndoButton state={undo} onUndo={onUndo} />
            <span class="result-saved">{words.ui.result.saved}</span>
          </div>
        </div>
      </section>
      {error && <p class="line-error">{error}</p>}
    </>
  );
}

export function StateIcon({ state }: { state: StepState }) {
  const words = useWords();
  const spoken = words.ui.steps.spoken[state];
  const icon = state === "running" ? <Spinner />
    : state === "ok" ? <CheckIcon size={14} />
    : state === "crit" ? <CrossIcon size={14} />
    : state === "stopped" ? <span class="mark-square" />
    : <WarnIcon size={14} />;
  return <span class={`state state-${state}`} role="img" aria-label={spoken}>{icon}</span>;
}

export function StepGroup({ summary, steps }: { summary: { state: StepState; text: string }; steps: readonly Step[] }) {
  return (
    <details class="steps">
      <summary class="steps-summary">
        <StateIcon state={summary.state} />
        <span class="steps-title">{summary.text}</span>
        <span class="steps-chevron"><ChevronIcon size={14} /></span>
      </summary>
      <ul class="steps-rows">
        {steps.map((s) => (
          <li key={s.id} class="step">
            <StateIcon state={s.state} />
            <span class="step-label">{s.label}</span>
            {s.value && <span class="step-value">{s.value}</span>}
          </li>
        ))}
      </ul>
    </details>
  );
}

export function StopButton({ onStop }: { onStop: () => void }) {
  const words = useWords();
  return (
    <Button variant="ghost" class="stop" title={words.ui.stop.title} onClick={onStop}>
      <StopIcon size={12} />{words.ui.stop.label}
    </Button>
  );
}

export function Thinking() {
  const words = useWords();
  return <p class="thinking" role="status"><span class="thinking-dots" aria-hidden="true"><i /><i /><i /></span>{words.ui.thinking}</p>;
}

export function ControlLine({ entry, onAsk, onDecline }: {
  entry: ControlEntry; onAsk: (permission: "screen" | "accessibility") => void; onDecline: () => void;
}) {
  const words = useWords();
  if (entry.state === "permissions") {
    const c = words.control;
    const granted = entry.permissions ?? { screen: false, accessibility: false };
    return (
      <section class="ccard control" aria-label={c.title}>
        <p class="ccard-eyebrow">{c.eyebrow}</p>
        <h3 class="ccard-title">{c.title}</h3>
        <p class="ccard-body">{c.body}</p>
        <ul class="control-rows">
          {(["screen", "accessibility"] as const).map((key) => (
            <li key={key} class="control-row">
              <div class="control-words">
                <span class="control-name">{c.permissions[key].name}</span>
                <span class="control-why">{c.permissions[key].why}</span>
              </div>
              {granted[key] === true
                ? <span class="control-on"><span class="tick"><CheckIcon size={12} /></span>{words.common.on}</span>
                : <Button variant="ghost" onClick={() => onAsk(key)}>{words.common.open}</Button>}
            </li>
          ))}
        </ul>
        <div class="ccard-actions"><Button variant="text" onClick={onDecline}>{words.common.notNow}</Button></div>
      </section>
    );
  }
  if (entry.state === "working") {
    return <p class="line line-live" role="status"><span class="pulse-dot" aria-hidden="true" /><span class="selectable">{entry.text}</span></p>;
  }
  const mark = entry.state === "done" ? <span class="mark-ok"><CheckIcon size={14} /></span>
    : entry.state === "stopped" || entry.state === "took_over" ? <span class="mark-square" />
    : <span class="mark-warn"><WarnIcon size={14} /></span>;
  return <p class="line line-quiet">{mark}<span class="selectable">{entry.text}</span></p>;
}
