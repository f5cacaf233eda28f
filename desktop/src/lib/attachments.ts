// What goes with a message beside its text: pictures of the screen and pasted error text. The
// limits mirror the service's; the host enforces them too.
import { useCallback, useState } from "preact/hooks";
import { oneDecimal, t } from "../i18n";
import { core, errorText } from "./core";
import { dropsTextIntoField } from "./drops";
import type { Attachment } from "./types";

export const MAX_ATTACHMENTS = 4;
export const MAX_IMAGE_BASE64 = 8_000_000;
export const MAX_ERROR_TEXT = 8000;
export const MAX_IMAGE_SIDE = 1600;
export const MAX_PASTED_LINES = 6;
export const MAX_PASTED_CHARS = 300;
export const JPEG_QUALITY = 0.85;

export interface PendingAttachment {
  id: string;
  attachment: Attachment;
}

/** A failure whose message is the line the strip shows. */
export class AttachmentError extends Error {}

const lineBreaks = /\r\n|\r|\n/;

export function looksLikeErrorText(text: string): boolean {
  const trimmed = text.trim();
  return trimmed.split(lineBreaks).length > MAX_PASTED_LINES || trimmed.length > MAX_PASTED_CHARS;
}

export function errorTextAttachment(text: string): Attachment {
  return { kind: "error_text", text: text.trim().slice(0, MAX_ERROR_TEXT) };
}

export function formatBytes(bytes: number): string {
  const sizes = t().sizes;
  if (bytes < 1024) return sizes.bytes(String(Math.round(bytes)));
  if (bytes < 1024 * 1024) return sizes.kb(String(Math.round(bytes / 1024)));
  return sizes.mb(oneDecimal(bytes / (1024 * 1024)));
}

export function attachmentBytes(a: Attachment): number {
  return a.kind === "screenshot" ? Math.round((a.data_base64.length * 3) / 4) : new TextEncoder().encode(a.text).length;
}

export function describeAttachment(a: Attachment): string {
  const words = t().attachments;
  return a.kind === "screenshot" ? words.picture : words.text(a.text.split(lineBreaks).length);
}

export function describeSent(kind: "screenshot" | "error_text"): string {
  const words = t().attachments;
  return kind === "screenshot" ? words.picture : words.textSent;
}

export function attachmentDetail(a: Attachment): string {
  return `${describeAttachment(a)} · ${formatBytes(attachmentBytes(a))}`;
}

export async function blobToBase64(blob: Blob): Promise<string> {
  const bytes = new Uint8Array(await blob.arrayBuffer());
  let binary = "";
  for (let i = 0; i < bytes.length; i += 0x8000) binary += String.fromCharCode(...bytes.subarray(i, i + 0x8000));
  return btoa(binary);
}

export function base64ToBlob(data: string, mime: string): Blob {
  const binary = atob(data);
  const bytes = new Uint8Array(binary.length);
  for (let i = 0; i < binary.length; i++) bytes[i] = binary.charCodeAt(i);
  return new Blob([bytes], { type: mime });
}

/** The canvas size of a scaled-down copy: the longer side at most 1600 px, never upscaled. */
export function scaledSize(width: number, height: number): { width: number; height: number } {
  const scale = Math.min(1, MAX_IMAGE_SIDE / Math.max(width, height));
  return { width: Math.max(1, Math.round(width * scale)), height: Math.max(1, Math.round(height * scale)) };
}

/** A JPEG copy of at most 1600 px on its longer side, or null when the image cannot be redrawn. */
export async function shrinkImage(blob: Blob): Promise<Blob | null> {
  try {
    const bitmap = await createImageBitmap(blob);
    const size = scaledSize(bitmap.width, bitmap.height);
    const canvas = document.createElement("canvas");
    canvas.width = size.width;
    canvas.height = size.height;
    const context = canvas.getContext("2d");
    if (!context) return null;
    context.drawImage(bitmap, 0, 0, size.width, size.height);
    bitmap.close();
    return await new Promise<Blob | null>((resolve) => canvas.toBlob(resolve, "image/jpeg", JPEG_QUALITY));
  } catch {
    return null;
  }
}

export async function imageAttachment(
  image: Blob, shrink: (b: Blob) => Promise<Blob | null> = shrinkImage, read: (b: Blob) => Promise<string> = blobToBase64,
): Promise<Attachment> {
  const words = t().attachments;
  const scaled = await shrink(image);
  let chosen: Blob;
  let mime: "image/png" | "image/jpeg";
  if (scaled) {
    chosen = scaled;
    mime = "image/jpeg";
  } else if (image.type === "image/jpeg" || image.type === "image/png") {
    chosen = image;
    mime = image.type;
  } else {
    throw new AttachmentError(words.onlyPngJpeg);
  }
  let data: string;
  try {
    data = await read(chosen);
  } catch {
    throw new AttachmentError(words.unreadable);
  }
  if (data.length > MAX_IMAGE_BASE64) throw new AttachmentError(words.tooLarge);
  return { kind: "screenshot", mime, data_base64: data };
}

/** What a paste or drop carried, taken while the event lasts (its data goes away after). */
export interface Transfer {
  files: Blob[];
  text: string;
}

export function transferOf(data: DataTransfer | null | undefined): Transfer | null {
  if (!data) return null;
  return { files: Array.from(data.files ?? []), text: data.getData("text/plain") ?? "" };
}

export function transferWantsAttachment(transfer: Transfer | null): boolean {
  if (!transfer) return false;
  return transfer.files.some((f) => f.type.startsWith("image/")) || looksLikeErrorText(transfer.text);
}

export async function attachmentsFromTransfer(
  transfer: Transfer | null, make: (image: Blob) => Promise<Attachment> = imageAttachment,
): Promise<Attachment[]> {
  if (!transfer) return [];
  const images = transfer.files.filter((f) => f.type.startsWith("image/")).slice(0, MAX_ATTACHMENTS);
  if (images.length > 0) {
    const out: Attachment[] = [];
    for (const image of images) out.push(await make(image));
    return out;
  }
  if (looksLikeErrorText(transfer.text)) return [errorTextAttachment(transfer.text)];
  if (transfer.files.length > 0) throw new AttachmentError(t().attachments.onlyPictures);
  return [];
}

let nextId = 0;

/** Adds what fits; more than there is room for keeps the first ones and says how many fit. */
export function addPending(pending: readonly PendingAttachment[], incoming: readonly Attachment[]):
  { pending: PendingAttachment[]; error: string | null } {
  const room = Math.max(0, MAX_ATTACHMENTS - pending.length);
  const added = incoming.slice(0, room).map((attachment) => ({ id: `att_${++nextId}`, attachment }));
  return {
    pending: [...pending, ...added],
    error: incoming.length > room ? t().attachments.tooMany(MAX_ATTACHMENTS) : null,
  };
}

export interface AttachmentsState {
  pending: PendingAttachment[];
  list: Attachment[];
  error: string | null;
  busy: boolean;
  remove: (id: string) => void;
  clear: () => void;
  capture: () => void;
  onPaste: (e: ClipboardEvent) => void;
  onDrop: (e: DragEvent) => void;
  onDragOver: (e: DragEvent) => void;
}

export function useAttachments(initial: Attachment[] = []): AttachmentsState {
  const [state, setState] = useState(() => ({ ...addPending([], initial), busy: false }));
  const add = useCallback((incoming: Attachment[]) => {
    setState((s) => ({ ...s, ...addPending(s.pending, incoming) }));
  }, []);
  const fail = useCallback((e: unknown) => setState((s) => ({ ...s, error: errorText(e) })), []);
  const take = useCallback((transfer: Transfer | null) => {
    setState((s) => ({ ...s, error: null }));
    attachmentsFromTransfer(transfer).then(add, fail);
  }, [add, fail]);
  const onPaste = useCallback((e: ClipboardEvent) => {
    const transfer = transferOf(e.clipboardData);
    if (!transferWantsAttachment(transfer)) return;
    e.preventDefault();
    take(transfer);
  }, [take]);
  const onDrop = useCallback((e: DragEvent) => {
    const transfer = transferOf(e.dataTransfer);
    if (dropsTextIntoField(e) && !transferWantsAttachment(transfer)) return;
    e.preventDefault();
    take(transfer);
  }, [take]);
  const onDragOver = useCallback((e: DragEvent) => {
    if (!dropsTextIntoField(e)) e.preventDefault();
  }, []);
  const capture = useCallback(() => {
    setState((s) => ({ ...s, busy: true, error: null }));
    core.captureWindow()
      .then(async (shot) => {
        if (shot) add([await imageAttachment(base64ToBlob(shot.data_base64, shot.mime))]);
      })
      .catch(fail)
      .finally(() => setState((s) => ({ ...s, busy: false })));
  }, [add, fail]);
  const remove = useCallback((id: string) => setState((s) => ({ ...s, pending: s.pending.filter((p) => p.id !== id) })), []);
  const clear = useCallback(() => setState((s) => ({ ...s, pending: [], error: null })), []);
  return {
    pending: state.pending, list: state.pending.map((p) => p.attachment), error: state.error, busy: state.busy,
    remove, clear, capture, onPaste, onDrop, onDragOver,
  };
}
