// A hairline notice about the link to the service, at the end of the conversation.
import type { ComponentChildren } from "preact";
import "./connection.css";

export function ConnectionNotice({ tone = "warn", text, sub, detail, action }: {
  tone?: "warn" | "crit"; text: string; sub?: string; detail?: string | null; action?: ComponentChildren;
}) {
  return (
    <div class={`cnotice cnotice-${tone}`}>
      <span class="cnotice-dot" aria-hidden="true" />
      <div class="cnotice-words">
        {/* The reason is a live status; the countdown is a timer, or it would be read out every second. */}
        <p class="cnotice-text" role="status" title={detail ?? undefined}>{text}</p>
        {sub ? <p class="cnotice-sub" role="timer">{sub}</p> : null}
      </div>
      {action != null && <div class="cnotice-action">{action}</div>}
    </div>
  );
}
