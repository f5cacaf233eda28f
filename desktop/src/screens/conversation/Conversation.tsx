// The screen of one problem: the thread with its cards, and the reply bar below it.
import type { ComponentChildren } from "preact";
import { useCallback, useEffect, useLayoutEffect, useRef, useState } from "preact/hooks";
import type { UpdateState } from "../../App";
import { pick, useWords } from "../../i18n";
import type { AgentActions, AgentState } from "../../lib/agent";
import { isUnsent } from "../../lib/agent";
import { describeSent, formatBytes, useAttachments } from "../../lib/attachments";
import { approvalBody, approvalPills, blockedText, functionTitle, settingsCard } from "../../lib/cards";
import { type Clock, isUpdateCode, systemClock, useConnectionStatus } from "../../lib/connection";
import { errorText } from "../../lib/core";
import { DEFAULT_SETTINGS_APP, type SettingsApp } from "../../lib/stores";
import type { CallEntry, Entry, StopEntry } from "../../lib/types";
import { Button, Spinner } from "../../ui/components";
import { AttachmentStrip, Bar } from "../bar/Bar";
import { ConnectionNotice } from "../connection/ConnectionNotice";
import {
  ApprovalCard, type ApprovalDecision, ControlLine, QuestionCard, ResultCard, StepGroup, StopButton, TaskCard, Thinking,
  UndoButton, type UndoState,
} from "./cards";
import {
  awaitingAgent, type Block, endingSaidByCard, FOLLOW_SLACK_PX, groupEntries, isNoAnswer, showStop, stillRunningIds,
  stopChangeText, stoppingText, withoutRepeatedEnding,
} from "./logic";
import { callSteps, groupTitles, stepsSummary } from "./steps";
import "./conversation.css";

export interface ConversationProps {
  agent: AgentState & AgentActions;
  onClose: () => void;
  onRetry?: () => void;
  update?: UpdateState;
  onInstallUpdate?: () => void;
  settingsApp?: SettingsApp;
  clock?: Clock;
}

interface UndoStep {
  state: "available" | "undoing" | "undone";
  error?: string;
}

const visible = (entries: readonly Entry[]) => entries.filter((e) => !(e.kind === "stop" && e.state === "superseded"));

function decisionOf(call: CallEntry): ApprovalDecision | undefined {
  if (call.phase === "awaiting_approval") return undefined;
  if (call.phase === "denied") return "later";
  if (call.phase === "stopped") return "stopped";
  if (call.phase === "blocked") return "blocked";
  if (isNoAnswer(call)) return "expired";
  return "fix";
}

const asText = (v: unknown): string | undefined => (typeof v === "string" ? v : undefined);

export function Conversation(props: ConversationProps) {
  const { agent } = props;
  const words = useWords();
  const clock = props.clock ?? systemClock;
  const status = useConnectionStatus(agent.connection, clock);
  const attachments = useAttachments();
  const [reply, setReply] = useState("");
  const box = useRef<HTMLTextAreaElement | null>(null);
  const scroller = useRef<HTMLElement>(null);
  const problem = agent.problem;

  // Undo progress belongs to one problem; another starts empty.
  const [undo, setUndo] = useState<{ problem: string | null; steps: Map<number, UndoStep> }>({ problem: null, steps: new Map() });
  const undoSteps = undo.problem === problem?.problem_id ? undo.steps : new Map<number, UndoStep>();
  const setStep = (id: number, step: UndoStep) => setUndo((u) => {
    const steps = new Map(u.problem === problem?.problem_id ? u.steps : []);
    steps.set(id, step);
    return { problem: problem?.problem_id ?? null, steps };
  });
  const runUndo = (undoId: number, callId: string) => {
    setStep(undoId, { state: "undoing" });
    agent.undo(undoId).then(
      (outcome) => {
        if (outcome.status === "ok") {
          setStep(undoId, { state: "undone" });
          agent.event("undo", callId).catch(() => {});
        } else {
          setStep(undoId, { state: "available", error: outcome.status === "error" ? outcome.message : words.conversation.undoFailed });
          agent.event("undo_failed", callId).catch(() => {});
        }
      },
      (e: unknown) => setStep(undoId, { state: "available", error: errorText(e) }),
    );
  };
  const undoStateOf = (undoId: number | undefined): UndoState =>
    undoId === undefined ? "none" : undoSteps.get(undoId)?.state ?? "available";

  const stopping = showStop(agent);
  const stop = useCallback(() => {
    agent.stop().catch(() => {});
    box.current?.focus();
  }, [agent.stop]);
  useEffect(() => {
    if (!stopping) return;
    const onKey = (e: KeyboardEvent) => {
      if (e.key !== "Escape" || e.isComposing || e.keyCode === 229 || e.repeat || e.defaultPrevented) return;
      e.preventDefault();
      stop();
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, [stopping, stop]);

  // Following the end of the thread while the user reads the newest rows.
  const follow = useRef({ on: true, height: 0, first: true, top: 0 });
  const toEnd = (smooth: boolean) => {
    const el = scroller.current;
    if (!el) return;
    const reduce = typeof matchMedia === "function" && matchMedia("(prefers-reduced-motion: reduce)").matches;
    el.scrollTo({ top: el.scrollHeight, behavior: smooth && !reduce ? "smooth" : "auto" });
  };
  useLayoutEffect(() => {
    const el = scroller.current;
    if (!el) return;
    const f = follow.current;
    if (el.scrollHeight !== f.height) {
      f.height = el.scrollHeight;
      if (f.on && el.scrollHeight - el.scrollTop - el.clientHeight > 1) {
        toEnd(!f.first);
        f.first = false;
      }
    }
  });
  useEffect(() => {
    const el = scroller.current;
    if (!el || typeof ResizeObserver === "undefined") return;
    const watch = new ResizeObserver(() => {
      if (follow.current.on && el.scrollHeight - el.scrollTop - el.clientHeight > 1) toEnd(true);
    });
    for (const child of Array.from(el.children)) watch.observe(child);
    return () => watch.disconnect();
  }, []);
  const onScroll = () => {
    const el = scroller.current;
    if (!el) return;
    const f = follow.current;
    if (el.scrollHeight - el.scrollTop - el.clientHeight <= FOLLOW_SLACK_PX) f.on = true;
    else if (el.scrollTop < f.top) f.on = false;
    f.top = el.scrollTop;
  };

  if (!problem) return null;

  const live = !problem.ended && !problem.local;
  const online = status.view.kind === "online";
  const entries = visible(agent.entries);
  const drawn = withoutRepeatedEnding(problem, entries);
  const earlier = visible(agent.conversation?.earlier ?? []);
  const lastStop = [...agent.entries].reverse().find((e): e is StopEntry => e.kind === "stop");
  const firstUser = agent.entries.find((e) => e.kind === "user");
  const title = problem.title ?? agent.conversation?.title ?? (firstUser?.kind === "user" ? firstUser.text : undefined) ?? words.conversation.problem;
  const statusWord = live && !online ? words.conversation.notConnected
    : lastStop?.state === "stopping" ? words.conversation.stoppingStatus
    : pick(words.conversation.status as Record<string, string>, problem.status) ?? "";

  const send = (text: string) => {
    agent.send(text, attachments.list).catch(() => {});
    attachments.clear();
    setReply("");
    follow.current.on = true;
    requestAnimationFrame(() => toEnd(true));
  };

  // The result card acts on the newest change that can be undone.
  const lastUndoable = [...agent.entries].reverse().find((e): e is CallEntry => e.kind === "call" && e.phase === "ok" && e.undo_id !== undefined);
  const resultUndo = lastUndoable?.undo_id;
  const takes = { onPaste: attachments.onPaste, onDrop: attachments.onDrop, onDragOver: attachments.onDragOver };
  const rescue = problem.local && !problem.ended;

  return (
    <main class="conversation" aria-label={words.conversation.label} data-screen="conversation" ref={scroller} onScroll={onScroll} {...takes}>
      <header class="conv-head" data-drag-region>
        <Button variant="ghost" onClick={props.onClose}>{words.common.back}</Button>
        <h1 class="conv-title">{title}</h1>
        <span class="conv-status">{statusWord}</span>
      </header>
      <div class="conv-thread">
        {earlier.length > 0 && <Thread entries={earlier} ctx={{ ...props, undoStateOf, undoSteps, runUndo }} />}
        <Thread entries={drawn} ctx={{ ...props, undoStateOf, undoSteps, runUndo }} />
        {problem.ended && problem.status === "fixed" && problem.summary !== undefined && (
          <ResultCard summary={problem.summary.trim()} undo={undoStateOf(resultUndo)} error={resultUndo === undefined ? undefined : undoSteps.get(resultUndo)?.error}
            onUndo={() => { if (resultUndo !== undefined && lastUndoable) runUndo(resultUndo, lastUndoable.id); }} />
        )}
        {problem.ended && problem.status !== "fixed" && problem.summary !== undefined && !endingSaidByCard(problem, drawn) && (
          <p class="closing selectable" role="status">{problem.summary.trim()}</p>
        )}
        {live && !online && <WaitingRow {...props} status={status} unsent={isUnsent(agent)} />}
        {live && online && awaitingAgent(agent.entries, problem.status) && <Thinking />}
      </div>
      <footer class="conv-foot">
        {rescue ? <p class="conv-rescue">{words.conversation.rescueNote}</p> : (
          <>
            {agent.session?.can_stop === true && <div class="stop-row">{stopping && <StopButton onStop={stop} />}</div>}
            <AttachmentStrip items={attachments.pending} onRemove={attachments.remove} error={attachments.error} />
            <Bar value={reply} onChange={setReply} onSubmit={send} boxRef={box} onAttach={attachments.capture}
              placeholder={problem.ended ? words.conversation.askElse : words.conversation.reply}
              label={words.conversation.replyLabel} disabled={attachments.busy} autoFocus className="bar-reply" />
          </>
        )}
      </footer>
    </main>
  );
}

interface ThreadContext extends ConversationProps {
  undoStateOf: (undoId: number | undefined) => UndoState;
  undoSteps: Map<number, UndoStep>;
  runUndo: (undoId: number, callId: string) => void;
}

function Thread({ entries, ctx }: { entries: readonly Entry[]; ctx: ThreadContext }) {
  const running = stillRunningIds(entries);
  return <>{groupEntries(entries).map((block) => <BlockView key={keyOf(block)} block={block} entries={entries} running={running} ctx={ctx} />)}</>;
}

const keyOf = (b: Block) => (b.kind === "steps" ? b.id : b.kind === "card" ? `card-${b.call.id}` : `entry-${b.entry.id}`);

function BlockView({ block, entries, running, ctx }: {
  block: Block; entries: readonly Entry[]; running: ReadonlySet<string>; ctx: ThreadContext;
}): ComponentChildren {
  if (block.kind === "steps") {
    const { title, doneTitle, kind } = groupTitles(block.calls);
    const steps = callSteps(block.calls, running);
    return <StepGroup summary={stepsSummary(title, doneTitle, steps, kind)} steps={steps} />;
  }
  if (block.kind === "card") return <CallCard call={block.call} ctx={ctx} />;
  const e = block.entry;
  switch (e.kind) {
    case "user": return <UserBubble text={e.text} attachments={e.attachments} />;
    case "assistant":
      return <p class="said selectable">{e.text}{!e.done && <span class="cursor" aria-hidden="true" />}</p>;
    case "control":
      return <ControlLine entry={e} onAsk={(p) => ctx.agent.askPermission(p).catch(() => {})}
        onDecline={() => ctx.agent.declineControl().catch(() => {})} />;
    case "stop":
      return <StopLine entry={e} entries={entries} running={running} ctx={ctx} />;
    default:
      return null;
  }
}

function UserBubble({ text, attachments }: { text: string; attachments?: { kind: "screenshot" | "error_text"; bytes: number }[] }) {
  return (
    <div class="user">
      <p class="user-text selectable">{text}</p>
      {attachments && attachments.length > 0 && (
        <p class="user-sent" title={attachments.map((a) => `${describeSent(a.kind)} · ${formatBytes(a.bytes)}`).join(" · ")}>
          {attachments.map((a) => describeSent(a.kind)).join(" · ")}
        </p>
      )}
    </div>
  );
}

function CallCard({ call, ctx }: { call: CallEntry; ctx: ThreadContext }) {
  const words = useWords();
  const { agent } = ctx;
  const name = functionTitle(call.function, call.title);
  const answer = (result: Record<string, unknown>) => agent.answer(call.id, result).catch(() => {});
  const event = (kind: "steps_done" | "opened_settings") => agent.event(kind, call.id).catch(() => {});
  const closed = isNoAnswer(call);
  const answered = call.phase !== "awaiting_answer";
  if (call.function_kind === "action") {
    return (
      <>
        <ApprovalCard title={name} body={approvalBody(call)} pills={approvalPills(call)} decision={decisionOf(call)}
          onFix={() => agent.decide(call.id, true, false).catch(() => {})}
          onLater={() => agent.decide(call.id, false, false).catch(() => {})} />
        {call.phase === "blocked" && <p class="line line-quiet" role="status">{blockedText()}</p>}
      </>
    );
  }
  const params = call.params ?? {};
  if (call.function === "ui.ask_choice") {
    const choices = Array.isArray(params.choices)
      ? params.choices.flatMap((c: unknown) => {
        if (!c || typeof c !== "object") return [];
        const { id, label } = c as Record<string, unknown>;
        return id === undefined || id === null || label === undefined || label === null ? [] : [{ id: String(id), label: String(label) }];
      })
      : [];
    const chosen = answered ? asText(call.result?.choice) : undefined;
    return <QuestionCard question={asText(params.question) ?? name} choices={choices} selected={chosen ? chosen : undefined}
      closed={closed} onChoose={(id) => answer({ choice: id })} />;
  }
  if (call.function === "ui.show_steps") {
    const note = closed ? words.conversation.noAnswer : answered ? (call.result?.done === true ? words.common.done : words.common.skipped) : undefined;
    return (
      <TaskCard eyebrow={words.conversation.doThis} title={asText(params.title) ?? name}
        steps={Array.isArray(params.steps) ? params.steps.map((s: unknown) => String(s)) : undefined} note={note}
        actions={<>
          <Button onClick={() => { answer({ done: true }); event("steps_done"); }}>{words.common.done}</Button>
          <Button variant="text" onClick={() => answer({ done: false })}>{words.common.skip}</Button>
        </>} />
    );
  }
  if (call.function === "ui.open_settings") {
    const page = asText(params.page) ?? "";
    const card = settingsCard(page, ctx.settingsApp ?? DEFAULT_SETTINGS_APP);
    const note = closed ? words.conversation.noAnswer : answered ? (call.result?.opened === true ? words.conversation.opened : words.common.skipped) : undefined;
    const open = () => agent.openSettings(page).then(
      () => { answer({ opened: true }); event("opened_settings"); },
      () => answer({ opened: false }),
    );
    return (
      <TaskCard eyebrow={card.eyebrow} title={card.title} body={asText(params.note) || undefined} note={note}
        actions={<>
          <Button onClick={open}>{card.button}</Button>
          <Button variant="text" onClick={() => answer({ opened: false })}>{words.common.skip}</Button>
        </>} />
    );
  }
  return <p class="line line-quiet">{name}</p>;
}

function StopLine({ entry, entries, running, ctx }: {
  entry: StopEntry; entries: readonly Entry[]; running: ReadonlySet<string>; ctx: ThreadContext;
}) {
  const words = useWords();
  if (entry.state === "superseded") return null;
  if (entry.state === "stopping") {
    return <p class="line line-live" role="status"><Spinner />{stoppingText(entries)}</p>;
  }
  return (
    <div class="stopline" role="status">
      <p class="line line-quiet"><span class="mark-square" />{words.conversation.stopped}</p>
      {(entry.changes ?? []).map((change) => (
        <div key={change.call_id} class="stop-change">
          <p class="stop-change-text">{stopChangeText(change, entries, running)}</p>
          {change.undo_id !== undefined && (
            <UndoButton state={ctx.undoStateOf(change.undo_id)} onUndo={() => ctx.runUndo(change.undo_id!, change.call_id)} />
          )}
          {change.undo_id !== undefined && ctx.undoSteps.get(change.undo_id)?.error && (
            <p class="line-error">{ctx.undoSteps.get(change.undo_id)?.error}</p>
          )}
        </div>
      ))}
    </div>
  );
}

function WaitingRow(props: ConversationProps & { status: ReturnType<typeof useConnectionStatus>; unsent: boolean }) {
  const words = useWords();
  const { view } = props.status;
  if (view.kind === "trouble") {
    return (
      <ConnectionNotice text={props.unsent ? words.conversation.notSent : view.reason} sub={props.status.retryText} detail={view.detail}
        action={props.onRetry && (
          <Button variant="ghost" onClick={() => { props.onRetry!(); props.status.retried(); }}>{words.common.tryAgain}</Button>
        )} />
    );
  }
  if (view.kind === "blocked") {
    const update = props.update ?? { state: "idle" };
    const offerUpdate = isUpdateCode(view.code) && props.onInstallUpdate;
    return (
      <>
        <ConnectionNotice tone="crit" text={props.unsent ? words.conversation.notSentBecause(view.message) : view.message}
          action={offerUpdate && (
            <Button disabled={update.state === "installing"} onClick={props.onInstallUpdate}>
              {update.state === "installing" ? words.common.updating : update.state === "failed" ? words.common.tryAgain : words.common.updateNow}
            </Button>
          )} />
        {offerUpdate && update.state === "failed" && <p class="line-error" title={update.detail}>{words.common.updateFailedLong}</p>}
      </>
    );
  }
  return <p class="line line-live" role="status"><Spinner />{props.unsent ? words.conversation.waiting : words.conversation.reconnecting}</p>;
}
