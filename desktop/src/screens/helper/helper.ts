// The admin helper's status watch and the pure rules both its places (Settings, Home) draw from.
import { useEffect, useRef, useState } from "preact/hooks";
import type { Words } from "../../i18n";
import { core, errorText } from "../../lib/core";
import type { HelperStatus } from "../../lib/types";

export const HELPER_WATCH_MS = 3000;

export interface UseHelperOptions {
  onReady?: () => void;
  active?: boolean;
  status?: HelperStatus;
}

export interface HelperState {
  status: HelperStatus | null;
  busy: boolean;
  error: string | null;
  install: () => Promise<void>;
  openSettings: () => Promise<void>;
  uninstall: () => Promise<void>;
}

export function isReady(status: HelperStatus | null): boolean {
  return status !== null && status.state === "enabled" && status.reachable;
}

/** True when the user can do something about the helper. */
export function permissionNeeded(status: HelperStatus | null): boolean {
  return status !== null && (status.state === "not_registered" || status.state === "requires_approval" || status.state === "not_found");
}

export function describe(status: HelperStatus | null, words: Words): string {
  if (status === null) return words.common.checking;
  const s = words.helper.status;
  switch (status.state) {
    case "enabled": return status.reachable ? s.ready : s.notAnswering;
    case "requires_approval": return s.approval;
    case "not_registered": return s.notInstalled;
    case "not_found": return s.missing;
    case "unsupported": return status.detail ? status.detail : s.unsupported;
    default: return words.common.checking;
  }
}

/** Which of the Helper section's buttons show. */
export function helperButtons(status: HelperStatus | null): { install: boolean; openSettings: boolean; remove: boolean } {
  const state = status?.state;
  return {
    install: !isReady(status) && state !== "requires_approval" && state !== "unsupported",
    openSettings: state === "requires_approval",
    remove: status !== null && state !== "not_registered" && state !== "unsupported",
  };
}

export function useHelper({ onReady, active = true, status: fixed }: UseHelperOptions = {}): HelperState {
  const [status, setStatus] = useState<HelperStatus | null>(fixed ?? null);
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  // The newest callback, so a redraw with a new one does not restart the watch.
  const ready = useRef(onReady);
  ready.current = onReady;

  useEffect(() => {
    if (fixed) setStatus(fixed);
  }, [fixed]);

  useEffect(() => {
    if (!active || fixed) return;
    let gone = false;
    const ask = () => {
      core.helperStatus().then(
        (answer) => {
          if (gone) return;
          setStatus(answer);
          if (isReady(answer)) ready.current?.();
        },
        (e: unknown) => { if (!gone) setError(errorText(e)); },
      );
    };
    ask();
    const timer = setInterval(ask, HELPER_WATCH_MS);
    return () => {
      gone = true;
      clearInterval(timer);
    };
  }, [active, fixed]);

  const act = (command: () => Promise<HelperStatus | void>) => async () => {
    setBusy(true);
    setError(null);
    try {
      const answer = await command();
      if (answer) setStatus(answer);
    } catch (e) {
      setError(errorText(e));
    } finally {
      setBusy(false);
    }
  };

  return {
    status, busy, error,
    install: act(core.helperInstall),
    openSettings: act(core.helperOpenSettings),
    uninstall: act(core.helperUninstall),
  };
}
