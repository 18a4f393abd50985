// @vitest-environment jsdom
// The composer and the pending messages in a page, over a client stand-in:
// the slash menu, Enter, pasted and refused files, uploads in progress, and
// a sent message from "sending" to matched or not taken.
import { File as NodeFile } from "node:buffer";

import { act } from "react";
import { beforeEach, describe, expect, it, vi } from "vitest";

import { type ComposerClient, MessageArea, PendingMessages } from "../src/composer/composer.js";
import type { ChatRow } from "../src/core/records.js";
import { storageKey } from "../src/messages/store.js";
import type { ConversationFacts } from "../src/messages/use-messages.js";
import { rootPerTest } from "./support/react-root.js";

const noQueue = (): Promise<boolean> => Promise.reject(new Error("no queue here"));

class Client implements ComposerClient {
  supportsQueue = false;
  says: { text: string; once: string }[] = [];
  sayAnswer: () => Promise<string> = async () => "";
  uploads: { name: string; bytes: Uint8Array; signal: AbortSignal | undefined; done: (path: string) => void }[] = [];
  say(_term: string, text: string, once: string): Promise<string> {
    this.says.push({ text, once });
    return this.sayAnswer();
  }
  async press(): Promise<unknown> {
    return {};
  }
  upload(name: string, bytes: Uint8Array, signal?: AbortSignal): Promise<string> {
    return new Promise((resolve, reject) => {
      this.uploads.push({ name, bytes, signal, done: resolve });
      signal?.addEventListener("abort", () => reject(new Error("stream closed")));
    });
  }
}

// jsdom's files cannot give their bytes; node's can, as a browser's do.
const file = (bytes: string | Uint8Array, name: string, type = ""): File => new NodeFile([bytes], name, { type }) as unknown as File;
const user = (id: string, text: string): ChatRow => ({ id, kind: "user", text, title: "", state: "", files: [], cut: false, code: "" });

let serial = 0;
let termId: string;
let client: Client;
const mount = rootPerTest();
let facts: ConversationFacts;
let seenTerminal = 0;

beforeEach(() => {
  serial += 1;
  termId = `composer-${serial}`;
  client = new Client();
  facts = {
    agent: "claude",
    agentWord: "Claude Code",
    items: [],
    loading: false,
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
  };
});

const draw = async (): Promise<void> => {
  await act(async () =>
    mount.render(
      <>
        <PendingMessages termId={termId} client={client} conversation={facts} onSeeTerminal={() => (seenTerminal += 1)} queueAdd={noQueue} />
        <MessageArea termId={termId} client={client} conversation={facts} onSeeTerminal={() => (seenTerminal += 1)} queueAdd={noQueue} />
      </>,
    ),
  );
};

const field = (): HTMLTextAreaElement => mount.root.querySelector("textarea")!;
const button = (label: string): HTMLButtonElement | undefined =>
  Array.from(mount.root.querySelectorAll("button")).find((b) => b.textContent === label || b.getAttribute("aria-label") === label);
const options = (): string[] => Array.from(mount.root.querySelectorAll("[role=option] .slash-text")).map((o) => o.textContent ?? "");
const notice = (): string | null => mount.root.querySelector(".composer-notice span")?.textContent ?? null;

async function type(value: string): Promise<void> {
  const area = field();
  const set = Object.getOwnPropertyDescriptor(HTMLTextAreaElement.prototype, "value")!.set!;
  await act(async () => {
    set.call(area, value);
    area.dispatchEvent(new Event("input", { bubbles: true }));
  });
}

async function key(name: string, more: KeyboardEventInit = {}): Promise<void> {
  await act(async () => {
    field().dispatchEvent(new KeyboardEvent("keydown", { key: name, bubbles: true, cancelable: true, ...more }));
  });
}

async function paste(files: File[]): Promise<void> {
  const event = new Event("paste", { bubbles: true, cancelable: true });
  Object.defineProperty(event, "clipboardData", { value: { files, getData: () => "" } });
  await act(async () => {
    field().dispatchEvent(event);
  });
}

describe("the slash menu", () => {
  it('lists the three commands of Claude Code that begin with "/c", and Escape hides them until the draft changes', async () => {
    await draw();
    await type("/c");
    expect(options()).toEqual(["/clear", "/compact", "/context"]);
    await key("Escape");
    expect(options()).toEqual([]);
    await type("/co");
    expect(options()).toEqual(["/compact", "/context"]);
    await type("/co ");
    expect(options()).toEqual([]);
  });

  it("runs the selected command on Enter after the arrow keys", async () => {
    await draw();
    await type("/c");
    await key("ArrowDown");
    await key("ArrowDown");
    await key("Enter");
    expect(client.says.map((said) => said.text)).toEqual(["/context"]);
    expect(seenTerminal).toBeGreaterThan(0);
    expect(field().value).toBe("");
  });
});

describe("Enter", () => {
  it("sends on Enter, not on Shift+Enter and not while an input method composes", async () => {
    await draw();
    await type("hello");
    await key("Enter", { shiftKey: true });
    await key("Enter", { isComposing: true });
    expect(client.says).toEqual([]);
    expect(field().value).toBe("hello");
    await key("Enter");
    expect(client.says.map((said) => said.text)).toEqual(["hello"]);
    expect(field().value).toBe("");
  });

  it("takes the focus when asked to", async () => {
    await draw();
    expect(document.activeElement).not.toBe(field());
    await act(async () =>
      mount.render(<MessageArea termId={termId} client={client} conversation={facts} onSeeTerminal={() => {}} focusRequest={1} queueAdd={noQueue} />),
    );
    expect(document.activeElement).toBe(field());
  });

  it("gives the controls notice for /model and sends nothing", async () => {
    await draw();
    await type("/model");
    await key("Escape");
    await key("Enter");
    expect(client.says).toEqual([]);
    expect(notice()).toBe("Use the controls to change settings.");
  });

  it("sends nothing while the conversation is loading", async () => {
    facts.loading = true;
    await draw();
    await type("hello");
    await key("Enter");
    expect(client.says).toEqual([]);
    expect(button("Send")?.disabled).toBe(true);
  });
});

describe("staged drafts", () => {
  it("keeps drafts for later under their count, offers no staging for a slash text, and sends one on Send now", async () => {
    await draw();
    await type("/foo");
    expect(button("Keep for later")).toBeUndefined();
    await type("first for later");
    await act(async () => button("Keep for later")!.click());
    await type("second for later");
    await act(async () => button("Keep for later")!.click());
    expect(mount.root.querySelector(".staged h3")?.textContent).toBe("Local drafts · 2 unsent");
    expect(Array.from(mount.root.querySelectorAll(".staged-text")).map((row) => row.textContent)).toEqual(["first for later", "second for later"]);
    await act(async () => mount.root.querySelector<HTMLButtonElement>(".staged-row button:nth-of-type(2)")!.click());
    expect(client.says.map((said) => said.text)).toEqual(["first for later"]);
    expect(mount.root.querySelector(".staged h3")?.textContent).toBe("Local drafts · 1 unsent");
  });
});

describe("attachments", () => {
  it("names pasted screenshots pasted-1.png and pasted-2.png, uploads them and sends their paths", async () => {
    await draw();
    await paste([file("png!", "image.png", "image/png")]);
    await paste([file("jpg!", "", "image/jpeg"), file("txt", "my notes.txt", "text/plain")]);
    expect(client.uploads.map((upload) => upload.name)).toEqual(["pasted-1.png", "pasted-2.jpg", "my notes.txt"]);
    expect(mount.root.querySelectorAll(".attach-chip.uploading")).toHaveLength(3);
    await type("look");
    expect(button("Send")?.disabled).toBe(true);
    await act(async () => {
      client.uploads[0]!.done("/up/0123456789-pasted-1.png");
      client.uploads[1]!.done("/up/0123456789-pasted-2.jpg");
      client.uploads[2]!.done("/up/0123456789-my notes.txt");
    });
    expect(new TextDecoder().decode(client.uploads[0]!.bytes)).toBe("png!");
    expect(Array.from(mount.root.querySelectorAll(".attach-chip-name")).map((chip) => chip.textContent)).toEqual([
      "pasted-1.png",
      "pasted-2.jpg",
      "my notes.txt",
    ]);
    await key("Enter");
    expect(client.says.map((said) => said.text)).toEqual(["/up/0123456789-pasted-1.png /up/0123456789-pasted-2.jpg '/up/0123456789-my notes.txt' look"]);
  });

  it.each([
    ["an empty file", 0, "This file is empty."],
    ["one byte over 25 MiB", 26_214_401, "This file is larger than 25 MB."],
  ])("refuses %s before uploading", async (_, size, said) => {
    await draw();
    await paste([file(new Uint8Array(size), "big.bin")]);
    expect(client.uploads).toEqual([]);
    expect(mount.root.querySelector(".attach-chip.failed .attach-chip-error")?.textContent).toBe(said);
    await type("go");
    expect(button("Send")?.disabled).toBe(false);
  });

  it("closes the stream of an upload in progress when its chip is removed", async () => {
    await draw();
    await paste([file("data", "held.bin")]);
    expect(mount.root.querySelector(".attach-chip[aria-busy=true] .attach-chip-name")?.textContent).toBe("held.bin");
    await act(async () => button("Remove held.bin")!.click());
    expect(client.uploads[0]!.signal?.aborted).toBe(true);
    expect(mount.root.querySelector(".attach-chip")).toBeNull();
  });
});

describe("pending messages", () => {
  beforeEach(() => {
    vi.useFakeTimers({ now: 1_000_000, toFake: ["setTimeout", "clearTimeout", "setInterval", "clearInterval", "Date"] });
  });

  it("shows sending with its time, then nothing once typed, and goes when its user item comes", async () => {
    let answer: (why: string) => void = () => {};
    client.sayAnswer = () => new Promise((resolve) => (answer = resolve));
    await draw();
    await type("hello");
    await key("Enter");
    expect(mount.root.querySelector(".pending .pending-note")?.textContent).toBe("Sending");
    await act(async () => vi.advanceTimersByTime(4_000));
    expect(mount.root.querySelector(".pending .pending-note")?.textContent).toBe("Sending 4s");
    await act(async () => vi.advanceTimersByTime(8_000));
    expect(mount.root.querySelector(".pending .pending-note")?.textContent).toBe("Still sending 12s");
    await act(async () => answer(""));
    expect(mount.root.querySelector(".pending .message-text")?.textContent).toBe("hello");
    expect(mount.root.querySelector(".pending .pending-note")).toBeNull();
    facts = { ...facts, items: [user("u1", "hello")] };
    await draw();
    expect(mount.root.querySelector(".pending")).toBeNull();
  });

  it.each([
    ["with a turn record", 25_000, true],
    ["without one", 8_000, false],
  ])("says the agent has not taken a message %s after %i ms, and dismissing drops it", async (_, limit, record) => {
    facts.hasTurnRecord = record;
    await draw();
    await type("hello");
    await key("Enter");
    await act(async () => vi.advanceTimersByTime(limit - 1_000));
    expect(notice()).toBeNull();
    await act(async () => vi.advanceTimersByTime(2_000));
    expect(notice()).toBe("The agent has not taken your message. Its screen may be showing something that needs an answer first.");
    await act(async () => button("Dismiss")!.click());
    expect(mount.root.querySelector(".pending")).toBeNull();
  });

  it("shows a message still being sent at the last page's end as not confirmed, and sends it again with its id", async () => {
    const saved = {
      draft: "",
      files: [],
      pending: [
        {
          id: "p1-1-abcdefgh",
          text: "before the reload",
          at: 1,
          typed: false,
          unsure: false,
          seen: [],
          after: "",
          queued: false,
          from: { draft: "before the reload", files: [] },
        },
      ],
      staged: [],
    };
    localStorage.setItem(storageKey(termId), JSON.stringify(saved));
    await draw();
    expect(mount.root.querySelector(".pending .pending-note")?.textContent).toBe("Maybe not delivered");
    await act(async () => button("Send again")!.click());
    expect(client.says).toEqual([{ text: "before the reload", once: "p1-1-abcdefgh" }]);
    expect(mount.root.querySelector(".pending .pending-note")).toBeNull();
  });

  it("takes a timed-out message back into the composer with Edit", async () => {
    client.sayAnswer = () => Promise.reject(new Error("The computer did not answer."));
    await draw();
    await type("lost words");
    await key("Enter");
    expect(mount.root.querySelector(".pending .pending-note")?.textContent).toBe("Maybe not delivered");
    expect(notice()).toBeNull();
    await act(async () => button("Edit")!.click());
    expect(field().value).toBe("lost words");
    expect(mount.root.querySelector(".pending")).toBeNull();
  });
});
