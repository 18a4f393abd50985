// @vitest-environment jsdom
// The conversation pane and its find bar in jsdom, fed recorded pages by a
// stand-in chat stream, on fake timers.
import { act } from "react";
import { describe, expect, it, vi } from "vitest";

import { type ChatMessage, readChatMessage } from "../src/core/records.js";
import type { ChatHandle } from "../src/core/streams.js";
import { type ConversationState, emptyConversation } from "../src/model/conversation-state.js";
import { ConversationPane } from "../src/conversation/conversation-pane.js";
import { askFind } from "../src/kit/find-ask.js";
import { FindBar } from "../src/conversation/find-bar.js";
import type { LinkClient } from "../src/computers/link-client.js";
import { chatStreams } from "./support/chat-fixtures.js";
import { rootPerTest } from "./support/react-root.js";
import { chatRow } from "./support/chat-row.js";

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

const mount = rootPerTest({ fakeTimers: true });

const row = chatRow();

function streamClient() {
  const feeds: Array<(m: ChatMessage) => void> = [];
  const searches: unknown[][] = [];
  const client = {
    chat(_term: string, onMessage: (m: ChatMessage) => void): ChatHandle {
      feeds.push(onMessage);
      return {
        ended: new Promise(() => {}),
        close() {},
        more: () => Promise.resolve(),
        search: (...args: unknown[]) => {
          searches.push(args);
          return Promise.resolve();
        },
      };
    },
  } as unknown as LinkClient;
  return { client, feeds, searches };
}

const type = (field: HTMLInputElement, value: string): void => {
  const set = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value")!.set!;
  set.call(field, value);
  field.dispatchEvent(new Event("input", { bubbles: true }));
};

describe("the conversation pane", () => {
  it("renders the agent's Markdown as text, never fetching an image nor opening a script link", async () => {
    const { client, feeds } = streamClient();
    await act(async () =>
      mount.render(<ConversationPane pane="p1" term="t" row={row} client={client} known visible showTerminal={() => {}} close={() => {}} />),
    );
    await act(async () => {
      for (const page of chatStreams("rendering")[0]!) feeds[0]!(page);
      await vi.advanceTimersByTimeAsync(60);
    });
    const agent = mount.root.querySelector(".chat-agent")!;
    expect(agent.querySelectorAll("table td")).toHaveLength(2);
    expect(agent.querySelector("code.hljs.language-js .hljs-keyword")?.textContent).toBe("const");
    expect(mount.root.querySelector("img")).toBeNull();
    expect(agent.querySelector(".md-image")?.textContent).toBe("a red square (http://127.0.0.1:9/square.png)");
    expect(agent.querySelector("b")).toBeNull();
    expect(Array.from(agent.querySelectorAll("a")).map((a) => a.getAttribute("href"))).toEqual(["http://127.0.0.1:9/square.png", "https://example.org/docs"]);
    expect(agent.querySelector(".md-link-off")?.textContent).toBe("a script");
    // The user's attachment by its name, the tool's diff once opened, the two commands as one group, the note's text.
    expect(mount.root.querySelector(".chat-user .chip")?.textContent).toBe("my plan.md");
    expect(mount.root.querySelector(".chat-user-text")?.textContent).toBe("read this");
    await act(async () => mount.root.querySelector<HTMLButtonElement>(".chat-tool .chat-toggle")!.click());
    expect(Array.from(mount.root.querySelectorAll(".diff-line")).map((d) => `${d.className}:${d.textContent}`)).toEqual([
      "diff-line removed:old line",
      "diff-line added:new line",
      "diff-line same:kept",
    ]);
    expect(mount.root.querySelector(".chat-group-head")?.textContent).toBe("Ran 2 commands");
    expect(mount.root.querySelector(".chat-note")?.textContent).toBe("Interrupted");
    expect(mount.root.querySelector(".chat-turn-line")?.textContent).toContain("Thinking… (1m 05s)");
  });

  it("opens find when the action names its pane, and finds in the loaded entries", async () => {
    const { client, feeds } = streamClient();
    await act(async () =>
      mount.render(<ConversationPane pane="p2" term="t" row={row} client={client} known visible showTerminal={() => {}} close={() => {}} />),
    );
    await act(async () => {
      feeds[0]!(chatStreams("rendering")[0]![0]!);
      await vi.advanceTimersByTimeAsync(60);
    });
    await act(async () => askFind(mount.memory, "other pane"));
    expect(mount.root.querySelector(".find-bar")).toBeNull();
    await act(async () => askFind(mount.memory, "p2"));
    const field = mount.root.querySelector<HTMLInputElement>(".find-field")!;
    expect(document.activeElement).toBe(field);
    await act(async () => type(field, " LINE "));
    expect(mount.root.querySelector(".find-count")?.textContent).toBe("1 / 2");
    expect(mount.root.querySelector(".chat-entry.found")?.getAttribute("data-id")).toBe("t1");
    await act(async () => field.dispatchEvent(new KeyboardEvent("keydown", { key: "Escape", bubbles: true })));
    expect(mount.root.querySelector(".find-bar")).toBeNull();
  });

  it("draws only the last entries of a long list, and the entries above a find hit once find reaches it", async () => {
    const { client, feeds } = streamClient();
    await act(async () =>
      mount.render(<ConversationPane pane="p3" term="t" row={row} client={client} known visible showTerminal={() => {}} close={() => {}} />),
    );
    const items = Array.from({ length: 500 }, (_, i) => ({ id: `e${i}`, kind: i % 2 ? "agent" : "user", text: i === 7 ? "the needle" : `entry ${i}` }));
    await act(async () => {
      feeds[0]!(readChatMessage({ reset: true, agent: "claude", older: 0, items }));
      await vi.advanceTimersByTimeAsync(60);
    });
    const drawnIds = () => Array.from(mount.root.querySelectorAll(".chat-entry"), (entry) => entry.getAttribute("data-id"));
    expect(drawnIds()).toEqual(items.slice(-60).map((item) => item.id));
    await act(async () => {
      feeds[0]!(readChatMessage({ items: [{ id: "e500", kind: "user", text: "one more" }] }));
      await vi.advanceTimersByTimeAsync(60);
    });
    expect(drawnIds()).toHaveLength(60);
    expect(drawnIds().at(-1)).toBe("e500");
    await act(async () => askFind(mount.memory, "p3"));
    await act(async () => type(mount.root.querySelector<HTMLInputElement>(".find-field")!, "needle"));
    expect(mount.root.querySelector(".chat-entry.found")?.getAttribute("data-id")).toBe("e7");
    expect(drawnIds()[0]).toBe("e7");
  });

  it("shows the old list while a new client waits, until the new reset replaces it", async () => {
    const first = streamClient();
    const second = streamClient();
    const [before, after] = chatStreams("reconnect");
    const pane = (client: LinkClient) => (
      <ConversationPane pane="p3" term="t" row={row} client={client} known visible showTerminal={() => {}} close={() => {}} />
    );
    await act(async () => mount.render(pane(first.client)));
    await act(async () => {
      for (const page of before!) first.feeds[0]!(page);
      await vi.advanceTimersByTimeAsync(60);
    });
    await act(async () => mount.render(pane(second.client)));
    expect(Array.from(mount.root.querySelectorAll(".chat-entry")).map((e) => e.getAttribute("data-id"))).toEqual(["u1", "a1", "u2"]);
    expect(mount.root.querySelector(".chat.waiting")).not.toBeNull();
    await act(async () => {
      second.feeds[0]!(after![0]!);
      await vi.advanceTimersByTimeAsync(60);
    });
    expect(Array.from(mount.root.querySelectorAll(".chat-entry")).map((e) => e.getAttribute("data-id"))).toEqual(["u9"]);
  });
});

describe("the find bar over a computer search", () => {
  const hit = (id: string) => ({ id, left: "the ", found: "build", right: "  \n went" });
  const searchable = (fields: Partial<ConversationState>): ConversationState => ({
    ...emptyConversation,
    waiting: false,
    searchable: true,
    items: [{ id: "r9", kind: "agent", text: "built", title: "", state: "", files: [], cut: false, code: "" }],
    ...fields,
  });

  it("sends a search 180 ms after the last key, pages on with the cursor, and starts over for a new query", async () => {
    const search = vi.fn();
    const draw = (state: ConversationState) =>
      mount.render(<FindBar state={state} search={search} more={() => {}} current={() => {}} close={() => {}} opened={1} />);
    await act(async () => draw(searchable({})));
    const field = mount.root.querySelector<HTMLInputElement>(".find-field")!;
    await act(async () => type(field, "bui"));
    await act(async () => vi.advanceTimersByTimeAsync(100));
    await act(async () => type(field, "build"));
    await act(async () => vi.advanceTimersByTimeAsync(179));
    expect(search).not.toHaveBeenCalled();
    expect(mount.root.querySelector(".find-count")?.textContent).toBe("Loading…");
    await act(async () => vi.advanceTimersByTimeAsync(1));
    expect(search.mock.calls).toEqual([["build"]]);

    await act(async () =>
      draw(searchable({ search: { query: "build", request: 1, hits: [hit("r9")], incomplete: false, loading: false, failed: false, next: 4 } })),
    );
    expect(mount.root.querySelector(".find-count")?.textContent).toBe("1 / 1+");
    expect(mount.root.querySelector(".find-context")?.textContent).toBe("the build went");
    await act(async () =>
      Array.from(mount.root.querySelectorAll<HTMLButtonElement>(".find-line button"))
        .find((b) => b.textContent === "More results")!
        .click(),
    );
    expect(search.mock.calls.at(-1)).toEqual(["build", 4]);
    await act(async () =>
      draw(searchable({ search: { query: "build", request: 2, hits: [hit("r9"), hit("r9")], incomplete: false, loading: false, failed: false } })),
    );
    expect(mount.root.querySelector(".find-count")?.textContent).toBe("1 / 2");
    await act(async () => field.dispatchEvent(new KeyboardEvent("keydown", { key: "Enter", bubbles: true })));
    expect(mount.root.querySelector(".find-count")?.textContent).toBe("2 / 2");

    await act(async () => type(field, "other"));
    await act(async () => vi.advanceTimersByTimeAsync(180));
    expect(search.mock.calls.at(-1)).toEqual(["other"]);
    expect(mount.root.querySelector(".find-count")?.textContent).toBe("Loading…");
  });

  it("pages back to a hit that is not loaded, then shows it; with nothing left it fails", async () => {
    const more = vi.fn();
    const current = vi.fn();
    const answer = { query: "build", request: 1, hits: [hit("r2")], incomplete: false, loading: false, failed: false };
    const draw = (state: ConversationState) =>
      mount.render(<FindBar state={state} search={() => {}} more={more} current={current} close={() => {}} opened={1} />);
    await act(async () => draw(searchable({ older: 3 })));
    await act(async () => type(mount.root.querySelector<HTMLInputElement>(".find-field")!, "build"));
    await act(async () => draw(searchable({ older: 3, search: answer })));
    expect(more).toHaveBeenCalledTimes(1);
    expect(current).toHaveBeenLastCalledWith(undefined);
    await act(async () => draw(searchable({ older: 3, fetching: true, search: answer })));
    expect(more).toHaveBeenCalledTimes(1);
    const loaded = searchable({ older: 1, search: answer });
    loaded.items = [{ ...loaded.items[0]!, id: "r2" }, ...loaded.items];
    await act(async () => draw(loaded));
    expect(current).toHaveBeenLastCalledWith("r2");

    await act(async () => draw(searchable({ older: 0, search: { ...answer, hits: [hit("r1")] } })));
    expect(mount.root.querySelector(".find-note.error")?.textContent).toBe("The conversation could not be read.");
  });
});
