// What the screens say about the link to the service. The host's trouble record is read
// defensively: a UI package may run on an older app whose record lacks fields or names kinds
// this page does not know, and a connect that stays silent becomes a notice of its own.
import { useEffect, useRef, useState } from "preact/hooks";
import { pick, t } from "../i18n";
import type { ConnectionState } from "./types";

export const SLOW_CONNECT_MS = 12_000;
export const QUIET_DROP_MS = 4_000;
export const UPDATE_CODES: readonly string[] = ["app_too_old", "unsupported_protocol"];
const INTERNET_CAUSES: readonly string[] = ["unreachable", "timeout", "slow"];

export interface TroubleView {
  kind: "trouble";
  cause: string;
  reason: string;
  detail: string | null;
  retryAt: number | null;
  retrying: boolean;
  stopped: boolean;
}

export type ConnectionView =
  | { kind: "online" }
  | { kind: "signed_out" }
  | { kind: "connecting" }
  | TroubleView
  | { kind: "blocked"; code: string; message: string };

/** The screens' time, injectable so tests need no real waiting. */
export interface Clock {
  now(): number;
  every(ms: number, tick: () => void): () => void;
  after(ms: number, run: () => void): () => void;
}

export const systemClock: Clock = {
  now: () => Date.now(),
  every: (ms, tick) => {
    const id = setInterval(tick, ms);
    return () => clearInterval(id);
  },
  after: (ms, run) => {
    const id = setTimeout(run, ms);
    return () => clearTimeout(id);
  },
};

interface Trouble {
  kind: string | null;
  reason: string | null;
  detail: string | null;
  attempts: number | null;
  nextTryInMs: number | null;
  nextTryAtMs: number | null;
}

function text(value: unknown): string | null {
  return typeof value === "string" && value.trim() !== "" ? value.trim() : null;
}

function num(value: unknown): number | null {
  return typeof value === "number" && Number.isFinite(value) ? value : null;
}

function troubleOf(connection: ConnectionState): Trouble | null {
  if (connection.state !== "connecting" && connection.state !== "offline") return null;
  const raw: unknown = (connection as { trouble?: unknown }).trouble;
  if (raw === null || typeof raw !== "object") return null;
  const r = raw as Record<string, unknown>;
  return {
    kind: text(r.kind), reason: text(r.reason), detail: text(r.detail), attempts: num(r.attempts),
    nextTryInMs: num(r.next_try_in_ms), nextTryAtMs: num(r.next_try_at_ms),
  };
}

function firstDropFailure(connection: ConnectionState, trouble: Trouble): boolean {
  return connection.state === "connecting" && trouble.kind === "dropped" && trouble.attempts === 1;
}

export function isQuiet(connection: ConnectionState): boolean {
  if (connection.state !== "connecting" && connection.state !== "offline") return false;
  const trouble = troubleOf(connection);
  return trouble === null || firstDropFailure(connection, trouble);
}

function reasonOf(trouble: Trouble): string {
  const words = t().connection;
  const known = trouble.kind === null ? undefined : pick(words.reasons as Record<string, string>, trouble.kind);
  return known ?? trouble.reason ?? words.generic;
}

export function describeConnection(
  connection: ConnectionState,
  at: { now: number; reportedAt: number; quietSince: number | null },
): ConnectionView {
  switch (connection.state) {
    case "online": return { kind: "online" };
    case "signed_out": return { kind: "signed_out" };
    case "blocked": return { kind: "blocked", code: connection.code, message: connection.message };
    case "connecting":
    case "offline": {
      const retrying = connection.state === "connecting";
      const quietFor = at.quietSince === null ? 0 : at.now - at.quietSince;
      const trouble = troubleOf(connection);
      if (trouble && !(firstDropFailure(connection, trouble) && quietFor < QUIET_DROP_MS)) {
        const retryAt = trouble.nextTryAtMs ?? (trouble.nextTryInMs === null ? null : at.reportedAt + trouble.nextTryInMs);
        return {
          kind: "trouble", cause: trouble.kind ?? "unknown", reason: reasonOf(trouble), detail: trouble.detail,
          retryAt, retrying, stopped: !retrying,
        };
      }
      if (!trouble && quietFor >= SLOW_CONNECT_MS) {
        const words = t().connection;
        return {
          kind: "trouble", cause: "slow", reason: retrying ? words.slow : words.notConnected, detail: null,
          retryAt: null, retrying: false, stopped: !retrying,
        };
      }
      return { kind: "connecting" };
    }
    default:
      return { kind: "connecting" };
  }
}

export function retryLine(view: ConnectionView, now: number): string {
  if (view.kind !== "trouble") return "";
  const words = t().connection;
  if (view.retryAt !== null) {
    const seconds = Math.ceil((view.retryAt - now) / 1000);
    return seconds <= 0 ? words.tryingNow : words.tryingIn(seconds);
  }
  return view.retrying ? words.tryingNow : "";
}

export function tryRunning(view: ConnectionView, now: number): boolean {
  return view.kind === "trouble" && view.retrying && (view.retryAt === null || view.retryAt <= now);
}

export function pointsAtInternet(view: TroubleView): boolean {
  return INTERNET_CAUSES.includes(view.cause);
}

export function homeTroubleLine(view: TroubleView): string {
  const words = t().connection;
  const internet = pointsAtInternet(view);
  if (!view.stopped) return internet ? words.homeInternetTrying : words.homeTrying;
  return internet ? words.homeInternetStopped : words.homeStopped;
}

export function isUpdateCode(code: string): boolean {
  return UPDATE_CODES.includes(code);
}

export interface ConnectionStatus {
  view: ConnectionView;
  retryText: string;
  trying: boolean;
  retried: () => void;
}

/** The connection view kept up to date: a ticking clock while a countdown or a quiet try runs. */
export function useConnectionStatus(connection: ConnectionState, clock: Clock = systemClock): ConnectionStatus {
  const [times, setTimes] = useState(() => {
    const now = clock.now();
    return { now, reportedAt: now, quietSince: isQuiet(connection) ? now : null };
  });
  const seen = useRef(connection);
  let current = times;
  if (seen.current !== connection) {
    // A new state record, even one equal to the last, is a new report.
    seen.current = connection;
    const now = clock.now();
    current = { now, reportedAt: now, quietSince: isQuiet(connection) ? (times.quietSince ?? now) : null };
    setTimes(current);
  }
  const view = describeConnection(connection, current);
  const ticking = view.kind === "connecting" || (view.kind === "trouble" && view.retryAt !== null);
  useEffect(() => {
    if (!ticking) return;
    return clock.every(1000, () => setTimes((s) => ({ ...s, now: clock.now() })));
  }, [ticking, clock]);
  const retried = () => {
    const now = clock.now();
    setTimes((s) => ({ ...s, now, quietSince: s.quietSince === null ? null : now }));
  };
  return { view, retryText: retryLine(view, current.now), trying: tryRunning(view, current.now), retried };
}
