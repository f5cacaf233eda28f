import { afterEach, describe, expect, it } from "vitest";
import { setLanguage } from "../i18n";
import {
  addPending, attachmentBytes, attachmentDetail, attachmentsFromTransfer, describeAttachment, errorTextAttachment,
  formatBytes, imageAttachment, looksLikeErrorText, MAX_IMAGE_BASE64, type PendingAttachment, scaledSize, type Transfer,
  transferWantsAttachment,
} from "./attachments";
import type { Attachment } from "./types";

afterEach(() => setLanguage("en"));

const lines = (n: number) => Array.from({ length: n }, (_, i) => `line ${i}`).join("\n");
const file = (type: string, name = "f") => new Blob([name], { type });
const shot = (n: number): Attachment => ({ kind: "screenshot", mime: "image/jpeg", data_base64: `img${n}` });

describe("looksLikeErrorText", () => {
  it.each<[string, string, boolean]>([
    ["six short lines", lines(6), false],
    ["seven short lines", lines(7), true],
    ["seven lines with CR LF", lines(7).replaceAll("\n", "\r\n"), true],
    ["seven lines with CR", lines(7).replaceAll("\n", "\r"), true],
    ["300 characters", "x".repeat(300), false],
    ["301 characters on one line", "x".repeat(301), true],
    ["blank lines around six lines are trimmed", `\n\n\n${lines(6)}\n\n\n`, false],
    ["spaces around 300 characters are trimmed", `   ${"x".repeat(300)}   `, false],
  ])("%s → %s", (_name, text, log) => {
    expect(looksLikeErrorText(text)).toBe(log);
  });

  it("error text is trimmed and cut to 8000 characters", () => {
    expect(errorTextAttachment(`  ${"y".repeat(9000)}  `)).toEqual({ kind: "error_text", text: "y".repeat(8000) });
  });
});

describe("attachmentsFromTransfer", () => {
  const made = async (image: Blob): Promise<Attachment> => ({ kind: "screenshot", mime: "image/jpeg", data_base64: await image.text() });
  it.each<[string, Transfer | null, string[] | string]>([
    ["nothing to read", null, []],
    ["five images attach the first four", { files: [1, 2, 3, 4, 5].map((n) => file("image/png", `p${n}`)), text: "" },
      ["p1", "p2", "p3", "p4"]],
    ["a PDF with an image attaches the image", { files: [file("application/pdf", "doc"), file("image/jpeg", "pic")], text: "" }, ["pic"]],
    ["a PDF alone is refused", { files: [file("application/pdf")], text: "" },
      "Only pictures can be added. To add text, copy it and paste it here."],
    ["log-like text becomes error text", { files: [], text: lines(7) }, [`error_text:${lines(7)}`]],
    ["images win over log-like text", { files: [file("image/gif", "g")], text: lines(9) }, ["g"]],
    ["short text attaches nothing", { files: [], text: "hello" }, []],
  ])("%s", async (_name, transfer, expected) => {
    const run = attachmentsFromTransfer(transfer, made);
    if (typeof expected === "string") {
      await expect(run).rejects.toThrow(expected);
      return;
    }
    const got = await run;
    expect(got.map((a) => (a.kind === "screenshot" ? a.data_base64 : `error_text:${a.text}`))).toEqual(expected);
  });

  it.each<[string, Transfer | null, boolean]>([
    ["an image", { files: [file("image/png")], text: "" }, true],
    ["a PDF", { files: [file("application/pdf")], text: "" }, false],
    ["seven lines", { files: [], text: lines(7) }, true],
    ["a short line", { files: [], text: "ok" }, false],
    ["nothing", null, false],
  ])("transferWantsAttachment: %s", (_name, transfer, wants) => {
    expect(transferWantsAttachment(transfer)).toBe(wants);
  });
});

describe("imageAttachment", () => {
  const read = (b: Blob) => b.text();
  it.each<[string, Blob, Blob | null, string | { mime: string; data: string }]>([
    ["a decodable GIF goes as JPEG", file("image/gif", "gif"), file("image/jpeg", "scaled"), { mime: "image/jpeg", data: "scaled" }],
    ["a decodable PNG goes as JPEG too", file("image/png", "png"), file("image/jpeg", "scaled"), { mime: "image/jpeg", data: "scaled" }],
    ["an undecodable PNG goes as it came", file("image/png", "png"), null, { mime: "image/png", data: "png" }],
    ["an undecodable JPEG goes as it came", file("image/jpeg", "jpg"), null, { mime: "image/jpeg", data: "jpg" }],
    ["an undecodable GIF is refused", file("image/gif", "gif"), null, "Only PNG and JPEG images can be attached."],
  ])("%s", async (_name, image, scaled, expected) => {
    const run = imageAttachment(image, async () => scaled, read);
    if (typeof expected === "string") await expect(run).rejects.toThrow(expected);
    else await expect(run).resolves.toEqual({ kind: "screenshot", mime: expected.mime, data_base64: expected.data });
  });

  it("a read failure and an oversized image are refused", async () => {
    await expect(imageAttachment(file("image/png"), async () => null, () => Promise.reject(new Error("io"))))
      .rejects.toThrow("The image could not be read.");
    await expect(imageAttachment(file("image/png"), async () => null, async () => "x".repeat(MAX_IMAGE_BASE64 + 1)))
      .rejects.toThrow("That image is too large to send.");
    await expect(imageAttachment(file("image/png"), async () => null, async () => "x".repeat(MAX_IMAGE_BASE64)))
      .resolves.toMatchObject({ mime: "image/png" });
  });

  it.each([[4000, 1000, 1600, 400], [1000, 4000, 400, 1600], [800, 600, 800, 600], [1600, 1600, 1600, 1600], [10000, 1, 1600, 1]])(
    "scaledSize(%i, %i) → %i × %i", (w, h, sw, sh) => {
      expect(scaledSize(w, h)).toEqual({ width: sw, height: sh });
    });
});

describe("addPending", () => {
  const pendingOf = (n: number): PendingAttachment[] => addPending([], Array.from({ length: n }, (_, i) => shot(i))).pending;
  it.each<[string, number, number, number, string | null]>([
    ["four into none", 0, 4, 4, null],
    ["five into none", 0, 5, 4, "Up to 4 attachments per message."],
    ["three into two", 2, 3, 4, "Up to 4 attachments per message."],
    ["one into four", 4, 1, 4, "Up to 4 attachments per message."],
    ["two into two", 2, 2, 4, null],
  ])("%s", (_name, waiting, coming, total, error) => {
    const before = pendingOf(waiting);
    const after = addPending(before, Array.from({ length: coming }, (_, i) => shot(100 + i)));
    expect(after.pending).toHaveLength(total);
    expect(after.error).toBe(error);
    expect(after.pending.slice(0, waiting)).toEqual(before);
    if (coming > 0 && total > waiting) expect(after.pending[waiting].attachment).toEqual(shot(100));
  });

  it("ids are never reused", () => {
    const ids = [...pendingOf(3), ...pendingOf(3)].map((p) => p.id);
    expect(new Set(ids).size).toBe(6);
    expect(ids.every((id) => /^att_\d+$/.test(id))).toBe(true);
  });
});

describe("sizes and words", () => {
  it.each([[1023, "1023 B"], [1024, "1 KB"], [1_572_864, "1.5 MB"], [240 * 1024, "240 KB"], [0, "0 B"]])("formatBytes(%i)", (n, text) => {
    expect(formatBytes(n)).toBe(text);
  });
  it("formatBytes uses the language's decimal sign", () => {
    setLanguage("fr");
    expect(formatBytes(1_572_864)).toBe("1,5 Mo");
  });
  it.each<[Attachment, number, string]>([
    [{ kind: "screenshot", mime: "image/png", data_base64: "A".repeat(327_680) }, 245_760, "Picture of your screen · 240 KB"],
    [{ kind: "error_text", text: "a\nb" }, 3, "Text you added (2 lines) · 3 B"],
    [{ kind: "error_text", text: "é" }, 2, "Text you added (1 line) · 2 B"],
  ])("bytes and detail of %j", (a, bytes, detail) => {
    expect(attachmentBytes(a)).toBe(bytes);
    expect(attachmentDetail(a)).toBe(detail);
    expect(detail.startsWith(describeAttachment(a))).toBe(true);
  });
});
