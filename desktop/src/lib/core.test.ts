import { afterEach, describe, expect, it } from "vitest";
import { core, errorCode, errorText, listenWhileMounted, type Transport, useTransport } from "./core";

interface Log { calls: [string, Record<string, unknown> | undefined][] }

function fake(answers: Record<string, () => Promise<unknown>> = {}): Log & Transport {
  const calls: Log["calls"] = [];
  return {
    calls,
    invoke(command, args) {
      calls.push([command, args]);
      return (answers[command] ?? (() => Promise.resolve(null)))();
    },
    listen: () => Promise.resolve(() => {}),
  };
}

afterEach(() => useTransport(undefined));

describe("commands send their names and argument keys", () => {
  it.each<[string, () => Promise<unknown>, string, Record<string, unknown> | undefined]>([
    ["snapshot", () => core.snapshot(), "snapshot", undefined],
    ["start with default attachments", () => core.startProblem("no wifi", "bar"), "start_problem", { text: "no wifi", source: "bar", attachments: [] }],
    ["send", () => core.sendMessage("more"), "send_message", { text: "more", attachments: [] }],
    ["decide", () => core.decideCall("c1", true, false), "decide_call", { callId: "c1", approved: true, alwaysAllow: false }],
    ["answer", () => core.answerCall("c2", { choice: 1 }), "answer_call", { callId: "c2", result: { choice: 1 } }],
    ["undo", () => core.undoChange(7), "undo_change", { undoId: 7 }],
    ["user event without a call id leaves the key out", () => core.userEvent("steps_done"), "user_event", { event: "steps_done" }],
    ["user event with a call id", () => core.userEvent("undo", "c3"), "user_event", { event: "undo", callId: "c3" }],
    ["follow-up object is the arguments", () => core.authOauthContinue({ emailCode: "123456" }), "auth_oauth_continue", { emailCode: "123456" }],
    ["put off a busy app", () => core.watchPutOff("busy_app:com.x"), "watch_put_off", { card: "busy_app:com.x" }],
    ["activity default limit", () => core.activityList(), "activity_list", { limit: 100 }],
    ["quick resize", () => core.quickResize(92), "quick_resize", { height: 92 }],
    ["language set", () => core.languageSet("auto"), "language_set", { choice: "auto" }],
  ])("%s", async (_name, run, command, args) => {
    const t = fake();
    useTransport(t);
    await run();
    expect(t.calls).toEqual([[command, args]]);
  });
});

describe("the three commands that never fail on the page", () => {
  const failing = () => Promise.reject("no such command");
  it.each<[string, () => Promise<unknown>, unknown]>([
    ["settings_app_name", () => core.settingsAppName(), "System Settings"],
    ["macos_major", () => core.macosMajor(), null],
    ["conversations_list", () => core.conversationsList(), []],
  ])("%s", async (command, run, fallback) => {
    useTransport(fake({ [command]: failing }));
    await expect(run()).resolves.toEqual(fallback);
  });

  it("other commands pass the host's error value on", async () => {
    useTransport(fake({ connect: () => Promise.reject({ code: "busy", message: "Already connecting" }) }));
    const error = await core.connect().catch((e: unknown) => e);
    expect(errorCode(error)).toBe("busy");
    expect(errorText(error)).toBe("Already connecting");
  });

  it("without a bridge a command fails instead of throwing", async () => {
    await expect(core.snapshot()).rejects.toThrow("no host bridge");
  });
});

describe("errorText and errorCode", () => {
  it.each<[unknown, string, string | undefined]>([
    ["plain text", "plain text", undefined],
    [{ code: "not_implemented", message: "No scan here" }, "No scan here", "not_implemented"],
    [{ code: 5 }, "[object Object]", undefined],
    [null, "null", undefined],
  ])("%j", (value, text, code) => {
    expect(errorText(value)).toBe(text);
    expect(errorCode(value)).toBe(code);
  });
});

describe("events", () => {
  it("a handler gets the payload of its event only", async () => {
    const heard: unknown[] = [];
    let emit: ((m: { event: string; payload: unknown }) => void) | undefined;
    useTransport({
      invoke: () => Promise.resolve(null),
      listen: (event, callback) => {
        expect(event).toBe("quick_problem");
        emit = callback;
        return Promise.resolve(() => {});
      },
    });
    await core.onQuickProblem((text) => heard.push(text));
    emit!({ event: "quick_problem", payload: "printer offline" });
    expect(heard).toEqual(["printer offline"]);
  });

  it("a listener gone before the subscription arrived stops as soon as it does", async () => {
    let stopped = 0;
    let arrive: (u: () => void) => void = () => {};
    const stop = listenWhileMounted(() => new Promise((resolve) => { arrive = resolve; }));
    stop();
    arrive(() => stopped++);
    await Promise.resolve();
    await Promise.resolve();
    expect(stopped).toBe(1);
  });

  it("a failed subscription is ignored", async () => {
    const stop = listenWhileMounted(() => Promise.reject(new Error("no events")));
    await Promise.resolve();
    expect(stop).not.toThrow();
  });
});
