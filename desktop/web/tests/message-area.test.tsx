// @vitest-environment jsdom
// The composer against the real daemon with the Claude Code stand-in in a
// terminal: a sent message reaches the agent's input and is matched to the
// user row it writes, an attached file lands where the computer says, and
// an upload given up while its bytes are held closes its stream so the
// computer keeps no part of it.
import { File as NodeFile } from "node:buffer";
import { readFileSync, readdirSync } from "node:fs";
import path from "node:path";

import { act } from "react";
import { type Root, createRoot } from "react-dom/client";
import { afterAll, beforeAll, expect, it } from "vitest";

import { MessageArea, PendingMessages } from "../src/composer/composer.js";
import { type NativePipe, PipeCarrier } from "../src/core/carriers.js";
import { ComputerClient } from "../src/core/client.js";
import type { ChatRow } from "../src/core/records.js";
import type { ConversationFacts } from "../src/messages/use-messages.js";
import { Daemon } from "./support/daemon.js";
import { startClaudeDaemon } from "./support/claude-daemon.js";
import { UnixPipe } from "./support/unix-pipe.js";
import { until } from "./support/until.js";
import { withMemory } from "./support/react-root.js";
import { DeskMemory } from "../src/kit/desk-memory.js";

// Under jsdom the URL class is the page's, so the folder is found from this file's path.

// The page's pipe to the daemon, whose writes a test can hold back a while.
class HeldPipe implements NativePipe {
  onBytes: ((bytes: Uint8Array) => void) | undefined;
  onEnd: ((reason: string) => void) | undefined;
  #gate: Promise<void> | undefined;
  #open: () => void = () => {};
  readonly #inner: UnixPipe;

  constructor(inner: UnixPipe) {
    this.#inner = inner;
    inner.onBytes = (bytes) => this.onBytes?.(bytes);
    inner.onEnd = (reason) => this.onEnd?.(reason);
  }

  hold(): void {
    this.#gate = new Promise((resolve) => (this.#open = resolve));
  }

  release(): void {
    this.#gate = undefined;
    this.#open();
  }

  async write(bytes: Uint8Array): Promise<void> {
    while (this.#gate) await this.#gate;
    return this.#inner.write(bytes);
  }

  close(): void {
    this.#inner.close();
  }
}

let daemon: Daemon;
let pipe: HeldPipe;
let client: ComputerClient;

beforeAll(async () => {
  (globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;
  daemon = await startClaudeDaemon();
  pipe = new HeldPipe(await UnixPipe.open(daemon.attachSocket));
  client = await ComputerClient.connectLocal(new PipeCarrier(pipe), daemon.publicKey);
});

afterAll(async () => {
  client?.close();
  await daemon?.stop();
});

const file = (bytes: Uint8Array, name: string): File => new NodeFile([bytes], name) as unknown as File;

/** The tmux pane of the terminal, as text. */
const screen = (): string =>
  daemon
    .tmux("list-panes", "-a", "-F", "#{pane_id}")
    .split("\n")
    .filter((id) => id !== "")
    .map((id) => daemon.tmux("capture-pane", "-p", "-t", id))
    .join("\n");

it("sends a message to the agent, matches it to its user row, and carries attached files", async () => {
  const termId = await client.create("claude", path.join(daemon.root, "project"), 100, 30);
  await until(() => screen().includes("Claude Code"), 20_000, "the stand-in's screen");

  // The conversation as the pane would give it: the rows of the chat stream.
  let items: ChatRow[] = [];
  let loading = true;
  let redraw = (): void => {};
  const conversation = client.chat(termId, (message) => {
    if (message.reset) items = [];
    for (const row of message.items) {
      const at = items.findIndex((kept) => kept.id === row.id);
      items = at < 0 ? [...items, row] : items.map((kept, i) => (i === at ? row : kept));
    }
    loading = false;
    redraw();
  });
  const facts = (): ConversationFacts => ({
    agent: "claude",
    agentWord: "Claude Code",
    items,
    loading,
    turnOn: false,
    hasTurnRecord: true,
    asksOpen: false,
    choosing: false,
    answering: false,
    canChat: true,
    working: false,
    queueEnabled: false,
    queueItems: 0,
    queueWaiting: false,
    controlsBusy: false,
  });
  const host = document.createElement("div");
  document.body.append(host);
  const root: Root = createRoot(host);
  const memory = new DeskMemory();
  const draw = (): void =>
    root.render(
      withMemory(
        memory,
        <>
          <PendingMessages termId={termId} client={client} conversation={facts()} onSeeTerminal={() => {}} queueAdd={() => Promise.resolve(false)} />
          <MessageArea termId={termId} client={client} conversation={facts()} onSeeTerminal={() => {}} queueAdd={() => Promise.resolve(false)} />
        </>,
      ),
    );
  redraw = () => void act(() => draw());
  await act(async () => draw());
  await until(() => !loading, 20_000, "the first page");

  const field = (): HTMLTextAreaElement => host.querySelector("textarea")!;
  const type = async (value: string): Promise<void> => {
    const set = Object.getOwnPropertyDescriptor(HTMLTextAreaElement.prototype, "value")!.set!;
    await act(async () => {
      set.call(field(), value);
      field().dispatchEvent(new Event("input", { bubbles: true }));
    });
  };
  const enter = async (): Promise<void> =>
    act(async () => {
      field().dispatchEvent(new KeyboardEvent("keydown", { key: "Enter", bubbles: true, cancelable: true }));
    });
  const paste = async (files: File[]): Promise<void> => {
    const event = new Event("paste", { bubbles: true, cancelable: true });
    Object.defineProperty(event, "clipboardData", { value: { files, getData: () => "" } });
    await act(async () => {
      field().dispatchEvent(event);
    });
  };

  try {
    await type("tell me about the parser");
    await enter();
    await until(() => screen().includes("working on: tell me about the parser"), 20_000, "the message in the agent's input");
    await until(() => items.some((row) => row.kind === "user" && row.text === "tell me about the parser"), 20_000, "its user row");
    await until(() => host.querySelector(".pending") === null, 10_000, "the pending message matched");

    // An attached file: its bytes at the computer's path, its path sent before the text
    // (the computer stores it under a name without the blank, so it goes unquoted).
    const bytes = Uint8Array.from({ length: 70_000 }, (_, i) => (i * 7) % 251);
    await paste([file(bytes, "notes 1.bin")]);
    await until(() => host.querySelector(".attach-chip:not(.uploading) .attach-chip-name")?.textContent === "notes 1.bin", 20_000, "the uploaded chip");
    await type("read it");
    await enter();
    const sentRow = (): ChatRow | undefined => items.find((row) => row.kind === "user" && row.text.endsWith("-notes_1.bin read it"));
    await until(() => sentRow() !== undefined, 20_000, "the message with the file's path");
    const user = sentRow()!;
    const stored = user.text.slice(0, user.text.indexOf(" read it"));
    expect(Buffer.compare(readFileSync(stored), Buffer.from(bytes))).toBe(0);
    await until(() => host.querySelector(".pending") === null, 10_000, "the second message matched");

    // A held upload shows its chip in progress; removing the chip closes its stream.
    const uploads = path.dirname(stored);
    pipe.hold();
    await paste([file(new Uint8Array(20 * 1024 * 1024).fill(1), "held.bin")]);
    expect(host.querySelector(".attach-chip[aria-busy=true] .attach-chip-name")?.textContent).toBe("held.bin");
    expect(host.querySelector<HTMLButtonElement>(".composer-send")?.disabled).toBe(true);
    await act(async () => host.querySelector<HTMLButtonElement>('button[aria-label="Remove held.bin"]')!.click());
    expect(host.querySelector(".attach-chip")).toBeNull();
    pipe.release();
    // The computer answers a later upload on the same connection, and keeps no part of the one given up.
    const after = await client.upload("after.bin", new Uint8Array([1, 2, 3]));
    expect(path.dirname(after)).toBe(uploads);
    await until(() => !readdirSync(uploads).some((name) => name.endsWith("-held.bin")), 20_000, "the partial file gone");
  } finally {
    conversation.close();
    await act(async () => root.unmount());
  }
}, 120_000);
