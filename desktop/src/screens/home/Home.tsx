// The first screen of a signed-in user: one question, one box, four ready answers, and a card
// above them only when the user must do something.
import type { ComponentChildren } from "preact";
import { useEffect, useRef, useState } from "preact/hooks";
import type { UpdateState } from "../../App";
import { useWords } from "../../i18n";
import { useAttachments } from "../../lib/attachments";
import {
  type Clock, homeTroubleLine, isUpdateCode, pointsAtInternet, systemClock, type TroubleView, useConnectionStatus,
} from "../../lib/connection";
import { startDragging } from "../../lib/core";
import {
  batteryServiceProblem, busyAppProblem, diskFaultProblem, diskFullProblem, homeChoices, homeWatchCard, type WatchCard, watchCardKey,
} from "../../lib/scan";
import type { Attachment, ConnectionState, LastScan, ProblemSource, SessionInfo, WatchCard as WatchCardKey, WatchStatus } from "../../lib/types";
import { Chip, NoticeButton, NoticeCard, NoticeError } from "../../ui/components";
import {
  BatteryIcon, CloudAlertIcon, DiskIcon, DownloadIcon, HistoryIcon, MemoryIcon, SettingsIcon, WifiOffIcon,
} from "../../ui/icons";
import { AttachmentStrip, Bar } from "../bar/Bar";
import "./home.css";

/** What Home reads of the scan store. */
export interface HomeScan {
  scan: LastScan | null;
  scanning: boolean;
  unavailable: boolean;
  error: string | null;
  rescan: () => void;
}

export interface HomeProps {
  connection: ConnectionState;
  session: SessionInfo | null;
  scan: HomeScan;
  helperDone: boolean;
  onHelperReady: () => void;
  /** The admin helper's permission card while the helper needs the user; none otherwise. */
  helperCard?: ComponentChildren;
  watch: WatchStatus | null;
  onPutOff: (key: WatchCardKey) => void;
  onStart: (text: string, source: ProblemSource, attachments?: Attachment[]) => void;
  onRescue: () => void;
  onRetry: () => void;
  onOpenHistory: () => void;
  onOpenSettings: () => void;
  update: UpdateState;
  onInstallUpdate: () => void;
  updateOffered: boolean;
  onUpdateLater: () => void;
  problemEndedAt: number | null;
  languageButton?: ComponentChildren;
  clock?: Clock;
}

const CONNECTING_AFTER_MS = 1000;
const SLOT_CLOSE_MS = 220;

function sameTrouble(a: TroubleView | null, b: TroubleView): boolean {
  return a !== null && a.cause === b.cause && a.stopped === b.stopped && a.retrying === b.retrying
    && a.retryAt === b.retryAt && a.reason === b.reason && a.detail === b.detail;
}

function installWord(update: UpdateState, words: ReturnType<typeof useWords>): string {
  return update.state === "installing" ? words.common.updating
    : update.state === "failed" ? words.common.tryAgain : words.common.updateNow;
}

export function Home(props: HomeProps) {
  const words = useWords();
  const clock = props.clock ?? systemClock;
  const status = useConnectionStatus(props.connection, clock);
  const { view } = status;
  const [text, setText] = useState("");
  const attachments = useAttachments();

  // Screen state.
  const online = props.connection.state === "online";
  const last = props.scan.scan;
  const current = last && (props.problemEndedAt === null || last.at >= props.problemEndedAt) ? last : null;
  const scanSaysOffline = current?.result.network?.online === false;
  const blocked = view.kind === "blocked";
  const offline = !blocked && scanSaysOffline && !online && view.kind === "trouble";
  const solo = blocked || offline;

  // The connection card latches onto the last trouble while a quiet try runs, so it does not
  // close and come back 12 s later.
  const remembered = useRef<TroubleView | null>(null);
  let trouble: { view: TroubleView; live: boolean } | null = null;
  if (view.kind === "trouble" && !solo) {
    if (!sameTrouble(remembered.current, view)) remembered.current = view;
    trouble = { view, live: true };
  } else if (solo || view.kind !== "connecting") {
    remembered.current = null;
  } else if (remembered.current) {
    trouble = { view: { ...remembered.current, stopped: false }, live: false };
  }

  // Rescans: once per stretch online when the scan still says offline; once per stretch offline
  // when the screen or the card points at the internet while the scan said online.
  const { scanning, rescan } = props.scan;
  const backOnline = useRef(false);
  useEffect(() => {
    if (!online) { backOnline.current = false; return; }
    if (!backOnline.current && scanSaysOffline && !scanning) { backOnline.current = true; rescan(); }
  }, [online, scanSaysOffline, scanning]);
  const unreachable = useRef(false);
  const lastSaysOnline = last?.result.network?.online === true;
  const troubleAtInternet = trouble !== null && pointsAtInternet(trouble.view);
  useEffect(() => {
    if (online) { unreachable.current = false; return; }
    if (scanning) { unreachable.current = true; return; }
    if (unreachable.current) return;
    if (offline || (troubleAtInternet && lastSaysOnline)) { unreachable.current = true; rescan(); }
  }, [online, scanning, offline, troubleAtInternet, lastSaysOnline]);

  // "Connecting…" only after a first connect has been quiet for a second.
  const connectingNow = !solo && props.session === null && view.kind === "connecting" && trouble === null;
  const [connectingShown, setConnectingShown] = useState(false);
  useEffect(() => {
    setConnectingShown(false);
    if (!connectingNow) return;
    return clock.after(CONNECTING_AFTER_MS, () => setConnectingShown(true));
  }, [connectingNow, clock]);

  const start = (t: string, source: ProblemSource) => props.onStart(t, source, []);
  const watchCard = homeWatchCard(last?.result ?? null, props.watch, clock.now());
  let card: { key: string; node: ComponentChildren } | null = null;
  if (solo) card = null;
  else if (trouble) {
    const t = trouble.view;
    const busy = trouble.live ? status.trying : true;
    card = {
      key: "connection",
      node: (
        <NoticeCard icon={<CloudAlertIcon size={24} />} tone="warn" title={words.connection.homeTitle} body={homeTroubleLine(t)}
          detail={[t.reason, t.detail].filter(Boolean).join(" · ")} announce layout="row"
          actions={<NoticeButton variant="outline" busy={busy} onClick={() => { props.onRetry(); status.retried(); }}>
            {busy ? words.common.trying : words.common.tryAgain}</NoticeButton>} />
      ),
    };
  } else if (!props.helperDone && props.helperCard) card = { key: "helper", node: props.helperCard };
  else if (watchCard) card = { key: watchCardKey(watchCard), node: watchCardNode(watchCard) };
  else if (props.updateOffered) {
    const installing = props.update.state === "installing";
    card = {
      key: "update",
      node: (
        <NoticeCard icon={<DownloadIcon size={24} />} title={words.home.updateTitle}
          body={installing ? `${words.home.updateBody} ${words.common.updateTakesMinutes}` : words.home.updateBody}
          note={props.update.state === "failed"
            ? <NoticeError detail={props.update.detail}>{words.common.updateFailedShort}</NoticeError> : undefined}
          layout="row-wide"
          actions={<>
            <NoticeButton variant="outline" busy={installing} onClick={props.onInstallUpdate}>{installWord(props.update, words)}</NoticeButton>
            {!installing && <NoticeButton variant="text" onClick={props.onUpdateLater}>{words.common.notNow}</NoticeButton>}
          </>} />
      ),
    };
  }

  function watchCardNode(c: WatchCard): ComponentChildren {
    const h = words.home;
    const later = <NoticeButton variant="text" onClick={() => props.onPutOff(watchCardKey(c))}>{words.common.notNow}</NoticeButton>;
    const go = (label: string, problem: string) => <NoticeButton variant="outline" onClick={() => start(problem, "chip")}>{label}</NoticeButton>;
    switch (c.kind) {
      case "disk_full":
        return <NoticeCard icon={<DiskIcon size={24} />} tone="warn" title={h.diskFullTitle} body={h.diskFullBody}
          layout="row-wide" actions={<>{go(h.freeUpSpace, diskFullProblem())}{later}</>} />;
      case "disk_failing":
        return <NoticeCard icon={<DiskIcon size={24} />} tone="warn" title={h.diskFaultTitle} body={h.diskFaultBody}
          layout="row-wide" actions={<>{go(h.tellMeMore, diskFaultProblem())}{later}</>} />;
      case "battery_service":
        return <NoticeCard icon={<BatteryIcon size={24} />} tone="warn" title={h.batteryTitle} body={h.batteryBody}
          layout="row-wide" actions={<>{go(h.tellMeMore, batteryServiceProblem())}{later}</>} />;
      case "busy_app":
        return <NoticeCard icon={<MemoryIcon size={24} />} title={h.busyTitle(c.name)} body={h.busyBody}
          layout="row-wide" actions={<>{go(h.tellMeMore, busyAppProblem(c.name))}{later}</>} />;
    }
  }

  const slot = useGlide(card, clock);
  const waiting = attachments.pending.length > 0;
  const typed = text.trim() !== "";
  const submit = (t: string) => {
    props.onStart(t, "bar", attachments.list);
    attachments.clear();
  };

  const takes = solo ? {} : { onPaste: attachments.onPaste, onDrop: attachments.onDrop, onDragOver: attachments.onDragOver };
  return (
    <main class={`home-screen${slot.node ? " home-has-card" : ""}`} data-screen="home" {...takes}>
      <header class="home-toolbar" data-drag-region onMouseDown={(e) => { if (e.target === e.currentTarget) startDragging(); }}>
        <div class="home-tools">
          {props.languageButton}
          <button type="button" class="btn btn-text home-tool" onClick={props.onOpenHistory}><HistoryIcon />{words.common.history}</button>
          <button type="button" class="btn btn-text home-tool" onClick={props.onOpenSettings}><SettingsIcon />{words.common.settings}</button>
        </div>
      </header>
      <div class="home-middle">
        <div class="home-column">
          {solo ? <Solo {...props} blockedCode={view.kind === "blocked" ? view.code : null}
              blockedMessage={view.kind === "blocked" ? view.message : ""} offline={offline} />
            : (
              <>
                <div class={`home-slot${slot.closing ? " home-slot-closing" : ""}${slot.node ? " home-slot-open" : ""}`}
                  data-card={slot.key ?? ""}>
                  {slot.node}
                </div>
                <h1 class="home-ask">{words.home.ask}</h1>
                <AttachmentStrip items={attachments.pending} onRemove={attachments.remove} error={attachments.error} />
                <Bar className="bar-home" value={text} onChange={setText} onSubmit={submit} sendLabel={words.home.send}
                  placeholder={waiting ? words.home.placeholderWithAttachment : words.home.placeholder}
                  disabled={attachments.busy} autoFocus keepInView />
                {!waiting && (
                  <div class={`home-choices${typed ? " home-choices-away" : ""}`} aria-hidden={typed}>
                    <p class="home-or">{words.home.orChoose}</p>
                    <div class="home-chips">
                      {homeChoices().map((c) => (
                        <Chip key={c.text} className="home-chip" disabled={typed} onClick={() => start(c.text, c.source)}>{c.text}</Chip>
                      ))}
                    </div>
                  </div>
                )}
              </>
            )}
        </div>
      </div>
      <footer class="home-foot">
        {!solo && connectingShown && <p class="home-connecting" role="status">{words.common.connecting}</p>}
      </footer>
    </main>
  );
}

function Solo(props: HomeProps & { blockedCode: string | null; blockedMessage: string; offline: boolean }) {
  const words = useWords();
  const installing = props.update.state === "installing";
  if (props.blockedCode !== null && isUpdateCode(props.blockedCode)) {
    return (
      <section class="home-solo" aria-labelledby="solo-title">
        <span class="home-solo-icon"><DownloadIcon size={28} /></span>
        <h1 id="solo-title" class="home-solo-title">{words.home.tooOldTitle}</h1>
        <p class="home-solo-body">{words.home.tooOldBody}</p>
        <NoticeButton busy={installing} onClick={props.onInstallUpdate}>{installWord(props.update, words)}</NoticeButton>
        {installing && <p class="home-solo-note">{words.common.updateTakesMinutes}</p>}
        {props.update.state === "failed" && <NoticeError detail={props.update.detail}>{words.common.updateFailedLong}</NoticeError>}
      </section>
    );
  }
  if (props.blockedCode !== null) {
    return (
      <section class="home-solo" aria-labelledby="solo-title">
        <span class="home-solo-icon"><CloudAlertIcon size={28} /></span>
        <h1 id="solo-title" class="home-solo-title">{words.home.blockedTitle}</h1>
        <p class="home-solo-body selectable">{props.blockedMessage}</p>
      </section>
    );
  }
  return (
    <section class="home-solo" aria-labelledby="solo-title">
      <span class="home-solo-icon"><WifiOffIcon size={28} /></span>
      <h1 id="solo-title" class="home-solo-title">{words.home.offlineTitle}</h1>
      <p class="home-solo-body">{words.home.offlineBody}</p>
      <NoticeButton onClick={props.onRescue}>{words.home.fixInternet}</NoticeButton>
      <p class="home-solo-note">{words.home.fixInternetNote}</p>
    </section>
  );
}

/** The card slot keeps drawing the last card while it closes, so it glides away. */
function useGlide(card: { key: string; node: ComponentChildren } | null, clock: Clock) {
  const [closing, setClosing] = useState<{ key: string; node: ComponentChildren } | null>(null);
  const last = useRef(card);
  useEffect(() => {
    const before = last.current;
    last.current = card;
    if (card || !before) { setClosing(null); return; }
    setClosing(before);
    return clock.after(SLOT_CLOSE_MS, () => setClosing(null));
  }, [card?.key ?? null]);
  if (card) return { key: card.key, node: card.node, closing: false };
  if (closing) return { key: closing.key, node: closing.node, closing: true };
  return { key: null, node: null, closing: false };
}

