// @vitest-environment jsdom
// A conversation of 10,000 entries in the real pane: how long its first
// drawing and the drawing of one more entry take, how many DOM nodes it
// keeps, and how many times find scans the texts for that one entry while
// closed. Run with `vitest bench --run tests/conversation-pane.bench.tsx`;
// the figures are logged.
import { act } from "react";
import { createRoot } from "react-dom/client";
import { bench, describe, vi } from "vitest";

import { type ChatMessage, readChatMessage } from "../src/core/records.js";
import type { ChatHandle } from "../src/core/streams.js";
import { ConversationPane } from "../src/conversation/conversation-pane.js";
import type { LinkClient } from "../src/computers/link-client.js";
import { DeskMemory } from "../src/kit/desk-memory.js";
import { withMemory } from "./support/react-root.js";
import { chatRow } from "./support/chat-row.js";

const scans = vi.hoisted(() => ({ count: 0 }));
vi.mock("../src/conversation/find.js", async (original) => {
  const real = await original<typeof import("../src/conversation/find.js")>();
  return {
    ...real,
    localHits: (...args: Parameters<typeof real.localHits>) => {
      scans.count++;
      return real.localHits(...args);
    },
  };
});

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

const ENTRIES = 10_000;
// The timers are faked, the clock that measures is not.
const wall = (): number => performance.now();
const row = chatRow();

const entry = (i: number) =>
  i % 2 === 0
    ? { id: `u${i}`, kind: "user", text: `question ${i}` }
    : {
        id: `a${i}`,
        kind: "agent",
        text: `Answer **${i}** with \`code\` and a [link](https://example.org/${i}).\n\n- one\n- two\n\n\`\`\`js\nconst n = ${i};\n\`\`\``,
      };

const page = (items: object[], reset = false): ChatMessage => readChatMessage({ ...(reset ? { reset: true, agent: "claude", older: 0 } : {}), items });

describe("a conversation of 10,000 entries", () => {
  bench(
    "first drawing, one more entry, DOM nodes and find's scans",
    async () => {
      vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout", "setInterval", "clearInterval", "Date"] });
      const root = document.createElement("div");
      document.body.append(root);
      const react = createRoot(root);
      const feeds: Array<(m: ChatMessage) => void> = [];
      const client = {
        chat(_term: string, onMessage: (m: ChatMessage) => void): ChatHandle {
          feeds.push(onMessage);
          return { ended: new Promise(() => {}), close() {}, more: () => Promise.resolve(), search: () => Promise.resolve() };
        },
      } as unknown as LinkClient;
      await act(async () =>
        react.render(
          withMemory(new DeskMemory(), <ConversationPane pane="p" term="t" row={row} client={client} known visible showTerminal={() => {}} close={() => {}} />),
        ),
      );
      const first = wall();
      await act(async () => {
        feeds[0]!(
          page(
            Array.from({ length: ENTRIES }, (_, i) => entry(i)),
            true,
          ),
        );
        await vi.advanceTimersByTimeAsync(60);
      });
      const drawn = wall() - first;
      scans.count = 0;
      const append = wall();
      await act(async () => {
        feeds[0]!(page([entry(ENTRIES)]));
        await vi.advanceTimersByTimeAsync(60);
      });
      const appended = wall() - append;
      const nodes = root.getElementsByTagName("*").length;
      console.log(
        `entries ${ENTRIES + 1}: first drawing ${drawn.toFixed(0)} ms, one more entry ${appended.toFixed(1)} ms, DOM nodes ${nodes}, find scans ${scans.count}`,
      );
      act(() => react.unmount());
      root.remove();
      vi.useRealTimers();
    },
    { iterations: 1, time: 0, warmupIterations: 0, warmupTime: 0 },
  );
});
