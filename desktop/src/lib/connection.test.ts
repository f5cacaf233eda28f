import { afterEach, describe, expect, it } from "vitest";
import { setLanguage } from "../i18n";
import { type ConnectionView, describeConnection, homeTroubleLine, isQuiet, retryLine, type TroubleView, tryRunning } from "./connection";
import type { ConnectionState } from "./types";

afterEach(() => setLanguage("en"));

const T = 1_000_000;
const connecting = (trouble?: unknown) => ({ state: "connecting", trouble }) as ConnectionState;
const offline = (trouble?: unknown) => ({ state: "offline", trouble }) as ConnectionState;
const dropped1 = { kind: "dropped", reason: "dropped", attempts: 1 };

describe("describeConnection", () => {
  // name, state, ms since the state was reported (and since quiet began), expected view (partial)
  it.each<[string, ConnectionState, number, Partial<ConnectionView> & { kind: string }]>([
    ["online", { state: "online" }, 0, { kind: "online" }],
    ["signed out", { state: "signed_out" }, 0, { kind: "signed_out" }],
    ["blocked keeps the service's words", { state: "blocked", code: "app_too_old", message: "Update, please." }, 0,
      { kind: "blocked", code: "app_too_old", message: "Update, please." }],
    ["a first drop is quiet for 3,999 ms", connecting(dropped1), 3999, { kind: "connecting" }],
    ["a first drop shows from 4,000 ms", connecting(dropped1), 4000,
      { kind: "trouble", cause: "dropped", reason: "The connection to the server dropped.", retrying: true, stopped: false }],
    ["a second drop failure shows at once", connecting({ ...dropped1, attempts: 2 }), 0, { kind: "trouble", cause: "dropped" }],
    ["connecting without trouble is quiet for 11,999 ms", connecting(), 11_999, { kind: "connecting" }],
    ["connecting without trouble turns slow at 12 s", connecting(), 12_000,
      { kind: "trouble", cause: "slow", reason: "Still connecting. This is taking longer than usual; check your internet.",
        retrying: false, stopped: false, detail: null, retryAt: null }],
    ["offline without trouble says not connected", offline(), 12_000,
      { kind: "trouble", cause: "slow", reason: "Not connected. Check your internet, then try again.", stopped: true }],
    ["a null trouble is no trouble", connecting(null), 0, { kind: "connecting" }],
    ["a text trouble is no trouble", connecting("unreachable"), 0, { kind: "connecting" }],
    ["an unknown kind uses the host's reason", offline({ kind: "constructor", reason: "  Host words.  ", attempts: 3 }), 0,
      { kind: "trouble", cause: "constructor", reason: "Host words.", stopped: true, retrying: false }],
    ["an unknown kind without a reason is generic", offline({ kind: "gremlins", reason: "   ", attempts: 3 }), 0,
      { kind: "trouble", reason: "Can't reach Tovelo's server. Check your internet." }],
    ["a trouble naming no kind is unknown", offline({ reason: "Something.", detail: "ECONNRESET" }), 0,
      { kind: "trouble", cause: "unknown", reason: "Something.", detail: "ECONNRESET" }],
    ["a known kind beats the host's English", connecting({ kind: "tls", reason: "handshake", attempts: 2, detail: " " }), 0,
      { kind: "trouble", reason: "A secure connection to the server could not be made.", detail: null }],
    ["next try from next_try_in_ms", connecting({ kind: "timeout", reason: "", attempts: 2, next_try_in_ms: 12_000 }), 0,
      { kind: "trouble", retryAt: T + 12_000 }],
    ["next_try_at_ms wins", connecting({ kind: "timeout", reason: "", attempts: 2, next_try_in_ms: 12_000, next_try_at_ms: T + 5 }), 0,
      { kind: "trouble", retryAt: T + 5 }],
    ["a non-finite next try is none", connecting({ kind: "timeout", reason: "", attempts: 2, next_try_in_ms: Number.NaN }), 0,
      { kind: "trouble", retryAt: null }],
  ])("%s", (_name, state, after, expected) => {
    const view = describeConnection(state, { now: T + after, reportedAt: T, quietSince: T });
    expect(view).toMatchObject(expected);
  });

  it("with no quiet start a first drop is quiet", () => {
    expect(describeConnection(connecting(dropped1), { now: T + 60_000, reportedAt: T, quietSince: null }).kind).toBe("connecting");
  });

  it.each<[ConnectionState, boolean]>([
    [connecting(), true], [offline(), true], [connecting(dropped1), true], [connecting({ ...dropped1, attempts: 2 }), false],
    [offline(dropped1), false], [{ state: "online" }, false], [{ state: "signed_out" }, false],
  ])("isQuiet(%j) is %s", (state, quiet) => {
    expect(isQuiet(state)).toBe(quiet);
  });
});

const trouble = (over: Partial<TroubleView>): TroubleView => ({
  kind: "trouble", cause: "timeout", reason: "r", detail: null, retryAt: null, retrying: true, stopped: false, ...over,
});

describe("retryLine and tryRunning", () => {
  it.each<[string, ConnectionView, number, string, boolean]>([
    ["12 s before the try", trouble({ retryAt: T + 12_000 }), T, "Trying again in 12 s", false],
    ["a part second rounds up", trouble({ retryAt: T + 11_001 }), T, "Trying again in 12 s", false],
    ["at the try", trouble({ retryAt: T + 12_000 }), T + 12_000, "Trying again now…", true],
    ["past the try", trouble({ retryAt: T }), T + 3000, "Trying again now…", true],
    ["no next try while retrying", trouble({}), T, "Trying again now…", true],
    ["no next try after the host stopped", trouble({ retrying: false, stopped: true }), T, "", false],
    ["stopped with a countdown", trouble({ retrying: false, stopped: true, retryAt: T }), T, "Trying again now…", false],
    ["connecting", { kind: "connecting" }, T, "", false],
    ["online", { kind: "online" }, T, "", false],
  ])("%s", (_name, view, now, line, running) => {
    expect(retryLine(view, now)).toBe(line);
    expect(tryRunning(view, now)).toBe(running);
  });
});

describe("homeTroubleLine", () => {
  it.each<[string, boolean, string]>([
    ["tls", false, "Tovelo keeps trying by itself."],
    ["unreachable", false, "Check that your Mac is connected to the internet. Tovelo keeps trying."],
    ["timeout", true, "Check that your Mac is connected to the internet, then press Try again."],
    ["slow", true, "Check that your Mac is connected to the internet, then press Try again."],
    ["refused", true, "Press Try again. If this keeps happening, quit Tovelo and open it again."],
  ])("%s, stopped %s", (cause, stopped, line) => {
    expect(homeTroubleLine(trouble({ cause, stopped, retrying: !stopped }))).toBe(line);
  });
});
