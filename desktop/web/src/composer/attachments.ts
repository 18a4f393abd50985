// Files attached to the next message: named, checked against the upload
// limits, sent over the client's upload stream and kept in the terminal's
// message store as chips in the order they were added.
import { UPLOAD_LIMIT } from "../core/streams.js";
import type { AttachedFile } from "../messages/rules.js";
import type { MessageStore, Upload } from "../messages/store.js";
import { errorText } from "../core/error-text.js";

export interface Uploader {
  upload(name: string, bytes: Uint8Array, signal?: AbortSignal): Promise<string>;
}

// Page-wide: the chips' order, and the numbers of pasted files without a name of their own.
let seq = 0;
let pasted = 0;

/** The file's own name, unless it has none or is a pasted screenshot's `image.png`. */
export function attachmentName(name: string, type: string): string {
  if (name !== "" && name !== "image.png") return name;
  pasted += 1;
  const subtype = type.split("/")[1]?.split(";")[0]?.trim() ?? "";
  const ext = subtype === "jpeg" ? "jpg" : subtype || "png";
  return `pasted-${pasted}.${ext}`;
}

export type Chip = { seq: number; name: string } & ({ file: AttachedFile } | { upload: Upload });

export const chipsOf = (files: readonly AttachedFile[], uploads: readonly Upload[]): Chip[] =>
  [
    ...files.map((file): Chip => ({ seq: file.seq, name: file.name, file })),
    ...uploads.map((upload): Chip => ({ seq: upload.seq, name: upload.name, upload })),
  ].sort((a, b) => a.seq - b.seq);

/** Sending waits while any upload without an error runs. */
export const uploading = (uploads: readonly Upload[]): boolean => uploads.some((upload) => upload.error === undefined);

const withoutUpload = (uploads: readonly Upload[], at: number): Upload[] => uploads.filter((upload) => upload.seq !== at);

/** Attaches the files: each is refused at once, or uploaded and its path attached. */
export function attach(store: MessageStore, client: Uploader | undefined, files: readonly File[]): Promise<void[]> {
  return Promise.all(files.map((file) => attachOne(store, client, file)));
}

async function attachOne(store: MessageStore, client: Uploader | undefined, file: File): Promise<void> {
  seq += 1;
  const at = seq;
  const name = attachmentName(file.name, file.type);
  const refused = (error: Upload["error"]): void =>
    store.update((state) => ({ ...state, uploads: [...state.uploads, { seq: at, name, ...(error ? { error } : {}) }] }));
  if (file.size === 0) return refused({ key: "attachEmpty" });
  if (file.size > UPLOAD_LIMIT) return refused({ key: "attachTooLarge" });
  if (!client) return refused({ key: "lost" });
  const abort = new AbortController();
  store.update((state) => ({ ...state, uploads: [...state.uploads, { seq: at, name, abort }] }));
  try {
    const path = await client.upload(name, new Uint8Array(await file.arrayBuffer()), abort.signal);
    if (abort.signal.aborted) return;
    store.update((state) => ({
      ...state,
      uploads: withoutUpload(state.uploads, at),
      files: [...state.files, { name, path, seq: at }].sort((a, b) => a.seq - b.seq),
    }));
  } catch (error) {
    if (abort.signal.aborted) return;
    const message = errorText(error);
    store.update((state) => ({
      ...state,
      uploads: state.uploads.map((upload) => (upload.seq === at ? { seq: at, name, error: { message } } : upload)),
    }));
  }
}

/** The chip's remove button: an upload in progress has its stream closed. */
export function removeChip(store: MessageStore, at: number): void {
  store.state.uploads.find((upload) => upload.seq === at)?.abort?.abort();
  store.update((state) => ({
    ...state,
    uploads: withoutUpload(state.uploads, at),
    files: state.files.filter((file) => file.seq !== at),
  }));
}
