import { useWords } from "../../i18n";
import { Button, NoticeButton, NoticeCard, NoticeError } from "../../ui/components";
import { KeyIcon } from "../../ui/icons";
import { describe, type HelperState, helperButtons, permissionNeeded, useHelper } from "./helper";
import "./helper.css";

/** A picture of the system's switch turned on, set inside a sentence; nothing to click. */
export function SwitchGlyph() {
  return (
    <svg class="switch-glyph" width="26" height="16" viewBox="0 0 26 16" aria-hidden="true">
      <rect x="0.5" y="0.5" width="25" height="15" rx="7.5" fill="var(--accent)" />
      <circle cx="18" cy="8" r="6" fill="#fff" />
    </svg>
  );
}

/** Settings' Helper section: its watch runs for as long as the section is shown. */
export function HelperSetup({ onReady }: { onReady?: () => void }) {
  const words = useWords();
  const helper = useHelper({ onReady });
  const show = helperButtons(helper.status);
  return (
    <section class="helper-card" aria-label={words.helper.eyebrow}>
      <p class="eyebrow">{words.helper.eyebrow}</p>
      <p class="status-line" role="status">{describe(helper.status, words)}</p>
      {helper.error && <p class="error-line">{helper.error}</p>}
      <div class="row-buttons">
        {show.install && <Button disabled={helper.busy || helper.status === null} onClick={helper.install}>{words.helper.install}</Button>}
        {show.openSettings && <Button disabled={helper.busy} onClick={helper.openSettings}>{words.helper.openSystemSettings}</Button>}
        {show.remove && <Button variant="text" disabled={helper.busy} onClick={helper.uninstall}>{words.helper.removeHelper}</Button>}
      </div>
    </section>
  );
}

/** Home's card: drawn only while the user has something to do about the helper. */
export function PermissionCard({ helper, onNotNow }: { helper: HelperState; onNotNow: () => void }) {
  const words = useWords();
  const w = words.helper;
  if (!permissionNeeded(helper.status)) return null;
  const note = helper.error ? <NoticeError detail={helper.error}>{w.failed}</NoticeError> : undefined;
  const notNow = <NoticeButton variant="text" onClick={onNotNow}>{words.common.notNow}</NoticeButton>;
  switch (helper.status!.state) {
    case "requires_approval":
      return (
        <NoticeCard icon={<KeyIcon size={22} />} title={w.almostDone} note={note}
          body={<>{w.switchBefore} <SwitchGlyph /> {w.switchAfter}</>}
          actions={<><NoticeButton disabled={helper.busy} onClick={helper.openSettings}>{w.openSystemSettings}</NoticeButton>{notNow}</>} />
      );
    case "not_found":
      return <NoticeCard icon={<KeyIcon size={22} />} title={w.missingTitle} body={w.missingBody} note={note} layout="row-wide" actions={notNow} />;
    default:
      return (
        <NoticeCard icon={<KeyIcon size={22} />} title={w.allowTitle} body={w.allowBody} note={note} layout="row-wide"
          actions={<><NoticeButton busy={helper.busy} onClick={helper.install}>{helper.busy ? w.settingUp : w.allow}</NoticeButton>{notNow}</>} />
      );
  }
}
