import type { ComponentChildren, JSX } from "preact";
import { useCallback, useEffect, useRef, useState } from "preact/hooks";
import type { Provider } from "../lib/types";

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

/** macOS's switch turned on, set inside a sentence; a picture, not a control. */
export function SwitchGlyph() {
  return (
    <svg class="switch-glyph" width="26" height="16" viewBox="0 0 26 16" aria-hidden="true">
      <rect width="26" height="16" rx="8" fill="var(--accent)" />
      <circle cx="18" cy="8" r="6.5" fill="#fff" />
    </svg>
  );
}

// Drawn inline, so nothing is downloaded at run time.
const brandMarks: Record<Provider, ComponentChildren> = {
  apple: (
    <g fill="currentColor">
      <path d="M12.6 9.6c0-1.6 1.3-2.4 1.4-2.5-.8-1.1-2-1.3-2.4-1.3-1-.1-2 .6-2.5.6s-1.3-.6-2.2-.6C5.7 5.8 4.5 6.5 3.9 7.7c-1.3 2.2-.3 5.5.9 7.3.6.9 1.3 1.9 2.3 1.8.9 0 1.3-.6 2.4-.6s1.4.6 2.4.6 1.6-.9 2.2-1.8c.7-1 1-2 1-2.1-.1 0-2.5-.9-2.5-3.3z" />
      <path d="M10.8 4.6c.5-.6.8-1.4.7-2.2-.7 0-1.6.5-2.1 1.1-.5.5-.9 1.4-.8 2.1.8.1 1.6-.4 2.2-1z" />
    </g>
  ),
  google: (
    <g fill="none" stroke-width="3">
      <path d="M15 9A6 6 0 0 1 13.24 13.24M9.5 9H15" stroke="#4285F4" />
      <path d="M13.24 13.24A6 6 0 0 1 4.76 13.24" stroke="#34A853" />
      <path d="M4.76 13.24A6 6 0 0 1 3.36 6.95" stroke="#FBBC05" />
      <path d="M3.36 6.95A6 6 0 0 1 13.6 5.14" stroke="#EA4335" />
    </g>
  ),
  microsoft: (
    <g>
      <rect x="1" y="1" width="7.5" height="7.5" fill="#F25022" />
      <rect x="9.5" y="1" width="7.5" height="7.5" fill="#7FBA00" />
      <rect x="1" y="9.5" width="7.5" height="7.5" fill="#00A4EF" />
      <rect x="9.5" y="9.5" width="7.5" height="7.5" fill="#FFB900" />
    </g>
  ),
};

/** A sign-in provider's mark for its button; the button's own words name the provider. */
export function BrandMark({ provider, size = 18 }: { provider: Provider; size?: number }) {
  return (
    <svg class="brand-mark" width={size} height={size} viewBox="0 0 18 18" aria-hidden="true" data-provider={provider}>
      {brandMarks[provider]}
    </svg>
  );
}
