// The one text box of the web UI: Home's large box, the reply bar and the quick bar.
import type { JSX } from "preact";
import type { Ref } from "preact";
import { useCallback, useEffect, useLayoutEffect, useRef, useState } from "preact/hooks";
import { useWords } from "../../i18n";
import { attachmentDetail, describeAttachment, type PendingAttachment } from "../../lib/attachments";
import { AttachIcon, SendIcon } from "../../ui/icons";
import "./bar.css";

export const BAR_MAX_LINES = 6;
const LINE_HEIGHT_FALLBACK = 22;

export interface BarProps {
  value: string;
  onChange: (text: string) => void;
  onSubmit: (text: string) => void;
  placeholder?: string;
  label?: string;
  onAttach?: () => void;
  sendLabel?: string;
  disabled?: boolean;
  autoFocus?: boolean;
  className?: string;
  maxLines?: number;
  keepInView?: boolean;
  boxRef?: Ref<HTMLTextAreaElement>;
}

/** True for the Enter that only confirms an input method's text (229 even after it ended). */
export function composing(e: { isComposing?: boolean; keyCode?: number }): boolean {
  return Boolean(e.isComposing) || e.keyCode === 229;
}

export function Bar(props: BarProps) {
  const words = useWords();
  const { value, onChange, onSubmit, disabled, maxLines = BAR_MAX_LINES } = props;
  const barRef = useRef<HTMLFormElement>(null);
  const ownBox = useRef<HTMLTextAreaElement | null>(null);
  const [grown, setGrown] = useState(false);
  const canSend = !disabled && value.trim() !== "";

  const setBox = (el: HTMLTextAreaElement | null) => {
    ownBox.current = el;
    const outer = props.boxRef;
    if (typeof outer === "function") outer(el);
    else if (outer) outer.current = el;
  };

  const fit = useCallback(() => {
    const bar = barRef.current;
    const box = ownBox.current;
    if (!bar || !box) return;
    // The page must never get shorter while the box is measured: a conversation scrolled to its
    // end would be pulled back up.
    bar.style.minHeight = `${bar.offsetHeight}px`;
    const style = getComputedStyle(box);
    const line = parseFloat(style.lineHeight) || LINE_HEIGHT_FALLBACK;
    const pads = (parseFloat(style.paddingTop) || 0) + (parseFloat(style.paddingBottom) || 0);
    const laidOut = box.getBoundingClientRect().height > 0;
    box.style.height = "auto";
    const needed = box.scrollHeight;
    if (box.value === "" || !laidOut) {
      box.style.height = "";
      box.style.overflowY = "hidden";
      setGrown(false);
    } else {
      const most = line * maxLines + pads;
      box.style.height = `${Math.min(needed, most)}px`;
      const scrolls = needed > most;
      box.style.overflowY = scrolls ? "auto" : "hidden";
      if (scrolls && box.selectionEnd === box.value.length) box.scrollTop = box.scrollHeight;
      setGrown(needed - pads > line * 1.5);
    }
    bar.style.minHeight = "";
    if (props.keepInView && document.activeElement === box) bar.scrollIntoView({ block: "nearest" });
  }, [maxLines, props.keepInView]);

  useLayoutEffect(fit, [value, fit]);
  useEffect(() => {
    window.addEventListener("resize", fit);
    return () => window.removeEventListener("resize", fit);
  }, [fit]);
  useEffect(() => {
    if (props.autoFocus) ownBox.current?.focus();
  }, []);

  const submit = () => {
    if (!canSend) return;
    onSubmit(value.trim());
  };
  const keyDown = (e: JSX.TargetedKeyboardEvent<HTMLTextAreaElement>) => {
    if (e.key !== "Enter" || e.shiftKey || e.altKey) return;
    if (composing(e)) return;
    e.preventDefault();
    submit();
  };
  const pressBackground = (e: JSX.TargetedMouseEvent<HTMLFormElement>) => {
    const target = e.target as HTMLElement;
    if (target.closest("button, textarea")) return;
    e.preventDefault();
    ownBox.current?.focus();
  };

  const classes = ["bar", grown ? "bar-grown" : "", disabled ? "bar-disabled" : "", props.className ?? ""].filter(Boolean).join(" ");
  return (
    <form class={classes} ref={barRef} onSubmit={(e) => { e.preventDefault(); submit(); }} onMouseDown={pressBackground}>
      {props.onAttach && (
        <button type="button" class="bar-shot" onClick={props.onAttach} disabled={disabled}
          aria-label={words.ui.bar.addScreenshot} title={words.ui.bar.addScreenshot}>
          <AttachIcon />
        </button>
      )}
      <textarea ref={setBox} class="bar-box" rows={1} value={value} disabled={disabled}
        placeholder={props.placeholder ?? words.ui.bar.placeholder} aria-label={props.label ?? words.ui.bar.label}
        onInput={(e) => onChange((e.target as HTMLTextAreaElement).value)} onKeyDown={keyDown} />
      {props.sendLabel !== undefined
        ? <button type="submit" class={`bar-send-word${canSend ? "" : " bar-send-soft"}`} aria-disabled={!canSend}>{props.sendLabel}</button>
        : (
          <button type="submit" class={`bar-send${canSend ? "" : " bar-send-off"}`} aria-label={words.ui.bar.send}
            title={words.ui.bar.send} aria-disabled={!canSend}>
            <SendIcon />
          </button>
        )}
    </form>
  );
}

export function AttachmentStrip({ items, onRemove, error }: {
  items: readonly PendingAttachment[]; onRemove: (id: string) => void; error?: string | null;
}) {
  const words = useWords();
  if (items.length === 0 && !error) return null;
  const pictures = items.filter((p) => p.attachment.kind === "screenshot").length;
  const a = words.attachments;
  const note = items.length === 0 ? null
    : items.length === 1 ? (pictures === 1 ? a.onePicture : a.oneNote)
    : pictures === 0 ? a.manyNote : pictures === 1 ? a.manyOnePicture : a.manyPictures;
  return (
    <section class="strip" aria-label={a.label}>
      {items.length > 0 && (
        <ul class="strip-items">
          {items.map((p) => {
            const label = describeAttachment(p.attachment);
            return (
              <li key={p.id} class="strip-item" title={attachmentDetail(p.attachment)}>
                {p.attachment.kind === "screenshot" && (
                  <img class="strip-thumb" alt="" width={60} height={42}
                    src={`data:${p.attachment.mime};base64,${p.attachment.data_base64}`} />
                )}
                <span class="strip-label">{label}</span>
                <button type="button" class="btn btn-text strip-remove" onClick={() => onRemove(p.id)} aria-label={a.removeOne(label)}>
                  {words.common.remove}
                </button>
              </li>
            );
          })}
        </ul>
      )}
      {note && <p class="strip-note">{note}</p>}
      {error && <p class="strip-error" role="alert">{error}</p>}
    </section>
  );
}
