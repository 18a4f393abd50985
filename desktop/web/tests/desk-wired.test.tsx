// @vitest-environment jsdom
// The conversation and the sheets it reaches, drawn inside the real desk
// (its own view reducer, a fake shell, a client fed the "rendering" chat
// fixture): what a prop the desk forgets to pass would silently break.
import { File as NodeFile } from "node:buffer";
import { type ReactNode, act, useState } from "react";
import type { Root } from "react-dom/client";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

import { type ChatMessage, type TermRow, readChatMessage } from "../src/core/records.js";
import type { ChatHandle, TermHandle } from "../src/core/streams.js";
import { ComputersStore } from "../src/computers/computers-store.js";
import { LocalStore } from "../src/computers/local-store.js";
import { Desk } from "../src/desk/desk.js";
import { storageKey, storeFor } from "../src/messages/store.js";
import { type DeskMemory, useDeskMemory } from "../src/kit/desk-memory.js";
import type { Activity } from "../src/desk/activity.js";
import { type DeskOp, applyDesk } from "../src/model/layout.js";
import { type ViewRecord, emptyView } from "../src/view/view.js";
import { chatStreams } from "./support/chat-fixtures.js";
import { FakeBridge } from "./support/fake-bridge.js";
import { FakeClient, clients, row } from "./support/fake-client.js";
import { deskShell } from "./support/shell-state.js";
import { remotePrefix } from "../src/core/terminal-id.js";
import { freshPage } from "./support/fresh-page.js";

Object.assign(globalThis, { IS_REACT_ACT_ENVIRONMENT: true });

// A client whose chat stream takes the pages the test feeds it; terminal
// streams stay open and silent, and file reads wait for ever, noting what was asked.
class ChatClient extends FakeClient {
  feeds: Array<(page: ChatMessage) => void> = [];
  files: string[] = [];
  override readonly openTerm = ((): TermHandle => ({
    ended: new Promise(() => {}),
    input() {},
    paste() {},
    resize() {},
    close() {},
  })) as unknown as FakeClient["openTerm"];
  override readonly chat = ((_term: string, onMessage: (page: ChatMessage) => void): ChatHandle => {
    this.feeds.push(onMessage);
    return { ended: new Promise(() => {}), close() {}, more: () => Promise.resolve(), search: () => Promise.resolve() };
  }) as unknown as FakeClient["chat"];
  override readonly file = ((_term: string, path: string) => {
    this.files.push(path);
    return new Promise(() => {});
  }) as unknown as FakeClient["file"];
  override readonly changes = (() => new Promise(() => {})) as FakeClient["changes"];
  // The computer's queue: a revision counted up by each change.
  override supportsQueue: boolean = false;
  queueCalls: { action: string; once: string; text: string; revision: string }[] = [];
  queueItems: { id: string; text: string }[] = [];
  override readonly queue = ((_term: string, action: string, once = "", text = "", _paths = "", revision = "") => {
    this.queueCalls.push({ action, once, text, revision });
    if (action === "add") this.queueItems.push({ id: once, text });
    return Promise.resolve(JSON.stringify({ revision: `r${this.queueCalls.filter((call) => call.action !== "list").length}`, items: this.queueItems }));
  }) as unknown as FakeClient["queue"];
  override readonly screen = (() => new Promise(() => {})) as FakeClient["screen"];
  override readonly dirs = (() => new Promise(() => {})) as FakeClient["dirs"];
  override readonly conversationsPage = (() => new Promise(() => {})) as FakeClient["conversationsPage"];
  uploaded: Array<{ name: string; text: string }> = [];
  override readonly upload = ((name: string, bytes: Uint8Array) => {
    this.uploaded.push({ name, text: new TextDecoder().decode(bytes) });
    return Promise.resolve(`/h/uploads/0123456789-${name}`);
  }) as unknown as FakeClient["upload"];
  said: string[] = [];
  /** The computer's answer to each `say`: "" for sent, else its reason word. */
  sayAnswer = "";
  override readonly say = ((_term: string, words: string) => {
    this.said.push(words);
    return Promise.resolve(this.sayAnswer);
  }) as unknown as FakeClient["say"];
}

let queued: (FakeClient | Error)[];
let bridge: FakeBridge;
let root: HTMLElement;
let react: Root;
let local: LocalStore;
let computers: ComputersStore;
let client: ChatClient;
beforeEach(() => {
  vi.useFakeTimers();
  ({ root, react } = freshPage());
  bridge = new FakeBridge({
    local_host: () => ({ running: true, hostKey: "k".repeat(64) }),
    local_open: () => 1,
    local_close: () => null,
    remote_list: () => [],
    remote_open: () => 2,
    open_link: () => null,
  });
  const { connect, queue } = clients();
  client = new ChatClient();
  queue.push(client);
  queued = queue;
  local = new LocalStore(connect);
  computers = new ComputersStore(connect);
});
afterEach(() => {
  act(() => react.unmount());
  vi.unstubAllGlobals();
  local.end();
  computers.end();
  vi.useRealTimers();
});

function Window({ start, team, banner }: { start: ViewRecord; team: boolean; banner?: ReactNode }) {
  const [view, setView] = useState(start);
  const run = (op: DeskOp) => setView((was) => applyDesk(was, op));
  // The frame owns the activity sheet and the layer it is drawn into.
  const [activity, setActivity] = useState<Activity | undefined>(undefined);
  const [layer, setLayer] = useState<HTMLElement | null>(null);
  return (
    <>
      <Desk
        local={local}
        computers={computers}
        shell={deskShell({ signedIn: null, skipped: true, team })}
        update={undefined}
        restart={() => {}}
        view={view}
        run={run}
        menu={() => {}}
        openPalette={() => {}}
        openPage={() => {}}
        act={() => {}}
        activity={activity}
        setActivity={setActivity}
        sheetLayer={layer}
        banner={banner}
      />
      <div className="sheet-layer" ref={setLayer} />
    </>
  );
}

const agentRow: TermRow = { ...row("t1"), state: "", chat: "c1" };

/** The desk with one tab showing t1. */
async function drawPane(shown: TermRow, team = false): Promise<void> {
  await act(async () => react.render(<Window start={applyDesk(emptyView(), { op: "newTab", term: "t1" })} team={team} />));
  local.start();
  await act(() => vi.advanceTimersByTimeAsync(50));
  expect(local.state.client).toBe(client);
  await act(async () => client.report([shown]));
}

/** The desk with one tab showing t1's conversation, fed the fixture and then `more` pages. */
async function drawConversation(more: ChatMessage[] = [], team = false, shown: TermRow = agentRow): Promise<void> {
  await drawPane(shown, team);
  await act(async () => {
    for (const page of [...chatStreams("rendering")[0]!, ...more]) client.feeds[0]!(page);
    await vi.advanceTimersByTimeAsync(60);
  });
}

const turnEnds: ChatMessage = readChatMessage({ turn: { on: false, secs: 0, verb: "", tokens: "" } });

const agentSays = (id: string, markdown: string): ChatMessage => readChatMessage({ items: [{ id, kind: "agent", text: markdown }] });

const click = (element: Element | null | undefined) => act(() => (element as HTMLElement).click());
const linkTo = (href: string) => Array.from(root.querySelectorAll<HTMLAnchorElement>(".chat a")).find((a) => a.getAttribute("href") === href);

function typeDraft(words: string): HTMLTextAreaElement {
  const field = root.querySelector<HTMLTextAreaElement>(".composer-field")!;
  act(() => {
    Object.getOwnPropertyDescriptor(HTMLTextAreaElement.prototype, "value")!.set!.call(field, words);
    field.dispatchEvent(new Event("input", { bubbles: true }));
  });
  return field;
}

describe("a pane inside the desk", () => {
  it("a pane of an away computer says it cannot reach it, by name", async () => {
    bridge.answers.remote_list = () => [{ id: "c1", name: "Far" }];
    queued.push(new Error("Connection timed out."));
    const far = `${remotePrefix("c1")}t9`;
    await act(async () => react.render(<Window start={applyDesk(emptyView(), { op: "newTab", term: far })} team={false} />));
    local.start();
    void computers.reload();
    await act(() => vi.advanceTimersByTimeAsync(50));
    await act(async () => client.report([agentRow]));
    await act(() => vi.advanceTimersByTimeAsync(50));
    expect(computers.state.machines[0]?.why).toBe("Connection timed out.");
    expect(root.querySelector(".pane .pane-body")?.textContent).toBe("Can’t reach Far right now. Reconnecting…");
  });
});

describe("a pane's header and the tab strip inside the desk", () => {
  const headButton = (label: string) => root.querySelector<HTMLButtonElement>(`.pane .pane-head button[aria-label="${label}"]`);

  it("the header switches a pane between its conversation and its terminal, both ways", async () => {
    await drawConversation();
    expect(root.querySelector(".pane .chat")).not.toBeNull();
    click(headButton("Show terminal"));
    expect(root.querySelector(".pane .chat")).toBeNull();
    expect(root.querySelector(".pane .term-pane")).not.toBeNull();
    click(headButton("Show conversation"));
    expect(root.querySelector(".pane .chat")).not.toBeNull();
  });

  it("a shell's header has no conversation to switch to", async () => {
    await drawPane({ ...row("t1"), agent: "shell", chat: "" });
    expect(root.querySelector(".pane .term-pane")).not.toBeNull();
    expect(headButton("Show conversation")).toBeNull();
    expect(headButton("Show terminal")).toBeNull();
  });

  it("the Watch tab carries the logo", async () => {
    await drawConversation();
    expect(root.querySelector(".tab-strip > .tab:first-child")?.textContent).toBe("Watch");
    expect(root.querySelector(".tab-strip > .tab:first-child svg.logo")).not.toBeNull();
  });

  it("an ended program whose start again fails says why in its bar", async () => {
    // Enough of a browser for the emulator to mount in jsdom.
    vi.stubGlobal(
      "ResizeObserver",
      class {
        observe() {}
        unobserve() {}
        disconnect() {}
      },
    );
    const media = window.matchMedia;
    vi.stubGlobal("matchMedia", (query: string) => ({ ...media(query), addListener: () => {}, removeListener: () => {} }));
    (client as { revive: unknown }).revive = () => Promise.reject(new Error("No such program: claude"));
    await drawPane({ ...row("t1"), agent: "shell", chat: "", running: false, dead: true });
    expect(root.querySelector(".pane .pane-bar")?.textContent).toContain("Exited");
    const again = Array.from(root.querySelectorAll<HTMLButtonElement>(".pane .pane-bar button")).find((button) => button.textContent === "Start again");
    await act(async () => again!.click());
    expect(root.querySelector(".pane .pane-bar .mono")?.textContent).toBe("No such program: claude");
    expect(root.querySelector(".pane")?.textContent).not.toContain("The terminal could not be started again.");
    expect(root.querySelector(".pane .pane-bar")?.textContent).not.toContain("Exited");
  });
});

describe("the launcher inside the desk", () => {
  const never = new Promise(() => {}) as unknown as FakeClient;
  it.each([
    ["a far computer that cannot be reached", "c1", () => new Error("Connection timed out."), "Disconnected. Check the computer and your network."],
    ["a team computer still connecting", "team.a.pc.x.operator", () => never, "Connecting…"],
    ["a team computer that failed", "team.a.pc.x.operator", () => new Error("Connection timed out."), "Disconnected. Check the computer and your network."],
    ["a team computer this person only watches", "team.a.pc.x.viewer", () => new FakeClient("viewer"), "This team computer is view only."],
  ])("%s says so instead of this computer's connecting text", async (_what, id, link, said) => {
    bridge.answers.remote_list = () => [{ id, name: "Far" }];
    queued.push(link());
    await act(async () => react.render(<Window start={applyDesk(emptyView(), { op: "newTab" })} team={false} />));
    local.start();
    void computers.reload();
    await act(() => vi.advanceTimersByTimeAsync(50));
    click(root.querySelectorAll(".launcher-hosts button")[1]);
    expect(root.querySelector(".launcher .launcher-notice")?.textContent).toBe(said);
    expect(root.querySelector(".launcher")?.textContent).not.toContain("Connecting to Corvanel on this computer…");
    if (id.endsWith(".viewer")) expect(root.querySelector(".launcher button[data-agent]")).toBeNull();
  });

  it("a folder listing answered after a newer one is dropped", async () => {
    const asked: Array<(answer: unknown) => void> = [];
    (client as { dirs: unknown }).dirs = () => new Promise((answer) => asked.push(answer));
    await act(async () => react.render(<Window start={applyDesk(emptyView(), { op: "newTab" })} team={false} />));
    local.start();
    await act(() => vi.advanceTimersByTimeAsync(50));
    const field = root.querySelector<HTMLInputElement>(".launcher-folder input")!;
    act(() => field.focus());
    act(() => {
      Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value")!.set!.call(field, "/w/");
      field.dispatchEvent(new Event("input", { bubbles: true }));
    });
    expect(asked).toHaveLength(2);
    await act(async () => asked[1]!({ dirs: ["new"] }));
    await act(async () => asked[0]!({ dirs: ["old"] }));
    expect(Array.from(root.querySelectorAll(".folder-completions li"), (li) => li.textContent)).toEqual(["new"]);
  });
});

describe("the sidebar inside the desk", () => {
  it("a folder group's new-here button opens a tab whose launcher starts in that folder", async () => {
    await act(async () => react.render(<Window start={emptyView()} team={false} />));
    local.start();
    await act(() => vi.advanceTimersByTimeAsync(50));
    await act(async () => client.report([{ ...row("t1"), folder: "/w/app" }]));
    const group = Array.from(root.querySelectorAll(".side-group")).find((each) => each.querySelector(".title")?.textContent === "app")!;
    click(group.querySelector("button.new-here"));
    expect(root.querySelector<HTMLInputElement>(".pane.focused .launcher-folder input")?.value).toBe("/w/app");
    expect(group.querySelector(".side-rows")).not.toBeNull();
  });
});

describe("a conversation inside the desk", () => {
  it.each([
    [
      "http://127.0.0.1:9/square.png",
      "the preview sheet, written localhost",
      (sheet: Element) => expect(sheet.querySelector(".preview-address .mono")?.textContent).toBe("http://localhost:9/square.png"),
    ],
    [
      "https://localhost:8443/",
      "the preview sheet's https notice",
      (sheet: Element) =>
        expect(sheet.querySelector(".preview-notice")?.textContent).toBe("This address uses https on this computer and cannot be previewed here."),
    ],
  ])("a loopback link %s opens %s", async (href, _what, check) => {
    await drawConversation([agentSays("https-link", "See [the app](https://localhost:8443/).")]);
    click(linkTo(href));
    check(root);
  });

  it("a tool item's file button shows the file in the changes panel", async () => {
    await drawConversation();
    const tool = Array.from(root.querySelectorAll(".chat-tool")).find((each) => each.textContent?.includes("Edit src/a.ts"))!;
    click(tool.querySelector(".chat-toggle"));
    const button = root.querySelector<HTMLButtonElement>('.chat button.chat-file[title="/w/src/a.ts"]');
    expect(button?.disabled).toBe(false);
    click(button);
    expect(root.querySelector(".changes-panel")).not.toBeNull();
    expect(client.files).toEqual(["/w/src/a.ts"]);
  });

  it("a busy agent on a computer without a queue says that the message goes straight to it", async () => {
    await drawConversation([], false, { ...agentRow, state: "working" });
    expect(root.querySelector(".queue-note")).toBeNull();
    typeDraft("one more thing");
    expect(root.querySelector(".queue-note")?.textContent).toBe("Sent straight to the agent. Its own queue cannot be edited here.");
  });

  it("a clearing command empties the list until the computer's next reset", async () => {
    await drawConversation();
    expect(root.querySelectorAll(".chat [data-id]").length).toBeGreaterThan(0);
    const field = typeDraft("/clear");
    await act(async () => {
      field.dispatchEvent(new KeyboardEvent("keydown", { key: "Enter", bubbles: true }));
      await vi.advanceTimersByTimeAsync(10);
    });
    expect(client.said).toEqual(["/clear"]);
    expect(root.querySelectorAll(".chat [data-id]")).toHaveLength(0);
    await act(async () => {
      client.feeds[0]!(readChatMessage({ reset: true, agent: "claude", items: [{ id: "n1", kind: "user", text: "a new start" }] }));
      await vi.advanceTimersByTimeAsync(60);
    });
    expect(Array.from(root.querySelectorAll(".chat [data-id]"), (entry) => entry.getAttribute("data-id"))).toEqual(["n1"]);
  });

  // What a drag over the page carries: files from the file manager, or a text selection.
  const dragOf = (type: string, carried: { types: string[]; files: File[] }) => {
    const event = new Event(type, { bubbles: true, cancelable: true });
    Object.defineProperty(event, "dataTransfer", { value: { ...carried, dropEffect: "none" } });
    return event;
  };

  it("files dropped on the conversation become chips and are uploaded; a dragged text is not taken", async () => {
    await drawConversation();
    const chat = root.querySelector(".chat")!;
    const text = { types: ["text/plain"], files: [] };
    act(() => void chat.dispatchEvent(dragOf("dragenter", text)));
    expect(root.querySelector(".chat-drop")).toBeNull();
    const files = { types: ["Files"], files: [new NodeFile(["one"], "notes.txt"), new NodeFile(["two"], "plan.md")] as unknown as File[] };
    act(() => void chat.dispatchEvent(dragOf("dragenter", files)));
    const over = dragOf("dragover", files);
    act(() => void chat.dispatchEvent(over));
    expect(over.defaultPrevented).toBe(true);
    expect(root.querySelector(".chat-drop")?.textContent).toBe("Drop files to attach them");
    await act(async () => {
      chat.dispatchEvent(dragOf("drop", files));
      await vi.advanceTimersByTimeAsync(10);
    });
    expect(root.querySelector(".chat-drop")).toBeNull();
    expect(client.uploaded).toEqual([
      { name: "notes.txt", text: "one" },
      { name: "plan.md", text: "two" },
    ]);
    expect(Array.from(root.querySelectorAll(".composer .attach-chip-name"), (chip) => chip.textContent)).toEqual(["notes.txt", "plan.md"]);
  });

  it("a team computer's sidebar keeps Settings and drops the phone line", async () => {
    await drawConversation([], true);
    expect(root.querySelector('.side-foot button[aria-label="Settings"]')).not.toBeNull();
    expect(root.querySelector(".side-foot .phone-line")).toBeNull();
  });

  it("the turn indicator counts from a message the agent took for 90 s while no turn is on", async () => {
    await drawConversation([turnEnds]);
    expect(root.querySelector(".chat-turn-line")).toBeNull();
    const field = typeDraft("one more thing");
    await act(async () => {
      field.dispatchEvent(new KeyboardEvent("keydown", { key: "Enter", bubbles: true }));
      await vi.advanceTimersByTimeAsync(10);
    });
    expect(client.said).toEqual(["one more thing"]);
    // The agent took it: the pending message is matched and gone, yet the wait goes on.
    await act(async () => {
      client.feeds[0]!(readChatMessage({ items: [{ id: "u9", kind: "user", text: "one more thing" }] }));
      await vi.advanceTimersByTimeAsync(2_000);
    });
    expect(root.querySelector(".chat-pending")).toBeNull();
    expect(root.querySelector(".chat-turn-line")?.textContent).toMatch(/Waiting for you \(\d+s\)/);
    await act(() => vi.advanceTimersByTimeAsync(90_000));
    expect(root.querySelector(".chat-turn-line")).toBeNull();
  });

  it("a command from the controls goes through the composer, so a held answer shows its notice", async () => {
    await drawConversation([turnEnds]);
    client.sayAnswer = "draft";
    click(root.querySelector(".controls-context"));
    click(Array.from(root.querySelectorAll(".controls-sheet button")).find((each) => each.textContent === "Status ↗"));
    await act(() => vi.advanceTimersByTimeAsync(10));
    expect(client.said).toEqual(["/status"]);
    expect(root.querySelector(".composer-notice")?.textContent).toContain("The agent's field already holds text. Clear it in the terminal first.");
  });

  it("the composer's add while the agent works goes through the queue panel: with its revision, and the item shows at once", async () => {
    client.supportsQueue = true;
    await drawConversation([], false, { ...agentRow, state: "working" });
    expect(client.queueCalls.map((call) => call.action)).toEqual(["list"]);
    const field = typeDraft("after that");
    await act(async () => {
      field.dispatchEvent(new KeyboardEvent("keydown", { key: "Enter", bubbles: true }));
      await vi.advanceTimersByTimeAsync(10);
    });
    expect(client.queueCalls.at(-1)).toEqual({ action: "add", once: expect.stringMatching(/^p/), text: "after that", revision: "r0" });
    expect(client.said).toEqual([]);
    expect(Array.from(root.querySelectorAll(".queue-items .queue-text"), (item) => item.textContent)).toEqual(["1. after that"]);
  });
});

describe("what a desk keeps of its terminals", () => {
  // Drawn in the desk's banner place, it reads the memory the desk hands down.
  let memory: DeskMemory | undefined;
  function Reader(): ReactNode {
    memory = useDeskMemory();
    return null;
  }
  const start = applyDesk(emptyView(), { op: "newTab", term: "t1" });
  const listed = [agentRow, row("t2")];

  async function drawDesk(key: string): Promise<DeskMemory> {
    await act(async () => react.render(<Window key={key} start={start} team={false} banner={<Reader />} />));
    if (!client.watcher) {
      local.start();
      await act(() => vi.advanceTimersByTimeAsync(50));
    }
    await act(async () => client.report(listed));
    for (const page of chatStreams("rendering")[0]!) await act(async () => client.feeds.at(-1)!(page));
    await act(() => vi.advanceTimersByTimeAsync(60));
    return memory!;
  }

  it("goes with a terminal that leaves the list, and the terminals still listed keep theirs", async () => {
    const kept = await drawDesk("one");
    typeDraft("half a thought");
    const t1 = storeFor(kept, "t1");
    const t2 = storeFor(kept, "t2");
    act(() => t2.update((state) => ({ ...state, draft: "for later" })));
    await act(() => vi.advanceTimersByTimeAsync(10));
    expect(t1.state.draft).toBe("half a thought");
    expect(kept.ids("term")).toEqual(new Set(["t1", "t2"]));

    await act(async () => client.report([row("t2")]));
    expect(kept.ids("term")).toEqual(new Set(["t2"]));
    expect(localStorage.getItem(storageKey("t1"))).toBeNull();
    expect(storeFor(kept, "t2")).toBe(t2);
    const again = storeFor(kept, "t1");
    expect(again).not.toBe(t1);
    expect(again.state.draft).toBe("");
  });

  it("the folder a new-here button gave a launcher goes with its pane's tab", async () => {
    await act(async () => react.render(<Window start={emptyView()} team={false} banner={<Reader />} />));
    local.start();
    await act(() => vi.advanceTimersByTimeAsync(50));
    await act(async () => client.report([{ ...row("t1"), folder: "/w/app" }]));
    const group = Array.from(root.querySelectorAll(".side-group")).find((each) => each.querySelector(".title")?.textContent === "app")!;
    click(group.querySelector("button.new-here"));
    const pane = root.querySelector<HTMLElement>(".pane.focused")!.dataset["pane"]!;
    expect(memory!.ids("pane")).toEqual(new Set([pane]));
    click(root.querySelector(".tab.on .tab-close"));
    expect(root.querySelector(`.pane[data-pane="${pane}"]`)).toBeNull();
    expect(memory!.ids("pane")).toEqual(new Set());
  });

  it("a desk mounted after another shares none of its entries, and the first one's listeners went with it", async () => {
    const first = await drawDesk("one");
    const before = storeFor(first, "t1");
    act(() => before.update((state) => ({ ...state, notice: { key: "notTaken" } })));
    const second = await drawDesk("two");
    expect(second).not.toBe(first);
    const after = storeFor(second, "t1");
    expect(after).not.toBe(before);
    expect(after.state.notice).toBeUndefined();
    const theirs = { draft: "from another window", files: [], pending: [], staged: [] };
    act(() => window.dispatchEvent(new StorageEvent("storage", { key: storageKey("t1"), newValue: JSON.stringify(theirs) })));
    expect(after.state.draft).toBe("from another window");
    expect(before.state.draft).toBe("");
  });
});
