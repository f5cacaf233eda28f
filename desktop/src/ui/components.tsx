import type { ComponentChildren, JSX } from "preact";
import { useCallback, useEffect, useRef, useState } from "preact/hooks";

type ButtonAttrs = JSX.ButtonHTMLAttributes<HTMLButtonElement>;

export function Button({ variant = "primary", big, type = "button", class: cls, ...rest }:
  ButtonAttrs & { variant?: "primary" | "text" | "ghost" | "link"; big?: boolean }) {
  const classes = ["btn", `btn-${variant}`, big ? "btn-big" : "", cls ?? ""].filter(Boolean).join(" ");
  return <button type={type} class={classes} {...rest} />;
}

export function Chip({ children, onClick, selected, disabled, className }: {
  children: ComponentChildren; onClick?: () => void; selected?: boolean; disabled?: boolean; className?: string;
}) {
  const classes = ["chip", selected ? "chip-on" : "", className ?? ""].filter(Boolean).join(" ");
  return (
    <button type="button" class={classes} onClick={onClick} disabled={disabled} aria-pressed={selected}>
      {children}
    </button>
  );
}

export function Pill({ tone = "neutral", children }: { tone?: "neutral" | "safe" | "warn"; children: ComponentChildren }) {
  return <span class={tone === "neutral" ? "pill" : `pill pill-${tone}`}>{children}</span>;
}

export function Spinner() {
  return <span class="spinner" aria-hidden="true" />;
}

// Service texts reach the page as data: drawn as text children, never as markup.
export function Toast({ message }: { message?: string | null }) {
  if (!message) return null;
  return <div class="toast" role="status">{message}</div>;
}

export function useToast(duration = 2800): { message: string | null; show: (text: string) => void } {
  const [message, setMessage] = useState<string | null>(null);
  const timer = useRef<ReturnType<typeof setTimeout>>();
  useEffect(() => () => clearTimeout(timer.current), []);
  const show = useCallback((text: string) => {
    clearTimeout(timer.current);
    setMessage(text);
    timer.current = setTimeout(() => setMessage(null), duration);
  }, [duration]);
  return { message, show };
}

export function NoticeButton({ variant = "primary", busy, disabled, onMouseDown, children, type = "button", ...rest }:
  ButtonAttrs & { variant?: "primary" | "outline" | "text"; busy?: boolean }) {
  // The press is cancelled so the focus (and the caret in the box) stays where it was.
  const press = (e: JSX.TargetedMouseEvent<HTMLButtonElement>) => {
    if (typeof onMouseDown === "function") onMouseDown(e);
    e.preventDefault();
  };
  return (
    <button type={type} class={`nbtn nbtn-${variant}`} disabled={Boolean(disabled) || busy} onMouseDown={press} {...rest}>
      {busy && <Spinner />}
      {children}
    </button>
  );
}

export function NoticeError({ children, detail }: { children: ComponentChildren; detail?: string }) {
  return <p class="notice-error" title={detail}>{children}</p>;
}

let noticeIds = 0;

export function NoticeCard({ icon, title, body, note, actions, tone, layout = "stack", detail, announce }: {
  icon: ComponentChildren; title: string; body?: ComponentChildren; note?: ComponentChildren;
  actions?: ComponentChildren; tone?: "warn"; layout?: "stack" | "row" | "row-wide"; detail?: string; announce?: boolean;
}) {
  const [id] = useState(() => `notice-${++noticeIds}`);
  // Announced once when the card comes; later changes of the title are not read out again.
  const [live, setLive] = useState(Boolean(announce));
  useEffect(() => {
    if (!live) return;
    const t = setTimeout(() => setLive(false), 1000);
    return () => clearTimeout(t);
  }, [live]);
  return (
    <section class={`notice notice-${layout}${tone ? ` notice-${tone}` : ""}`} aria-labelledby={id}>
      <div class="notice-icon" title={detail}>{icon}</div>
      <div class="notice-main">
        <div class="notice-words">
          <h2 class="notice-title" id={id} role={live ? "status" : undefined}>{title}</h2>
          {body != null && <p class="notice-body">{body}</p>}
          {note != null && <p class="notice-note">{note}</p>}
        </div>
        {actions != null && <div class="notice-actions">{actions}</div>}
      </div>
    </section>
  );
}
