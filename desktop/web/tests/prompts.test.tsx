// @vitest-environment jsdom
// An agent's waiting prompt: which card shows, the told prompt counting only
// for the row's updatedAt, the 600 ms dwell (and none while the window is
// not focused), the staged Allow of a long prompt, a changed request, own-
// words choices, and the answered question not coming back as choices.
import { act } from "react";
import { describe, expect, it, vi } from "vitest";

import type { Asks } from "../src/core/client.js";
import type { Choice } from "../src/core/records.js";
import { PromptCard, type PromptCardProps } from "../src/prompts/prompt-card.js";
import {
  type PromptConversation,
  type PromptRow,
  type Told,
  allowStep,
  cardKind,
  choicesKey,
  isOwnWords,
  seenOf,
  summaryLine,
  toldFor,
} from "../src/prompts/prompt-rules.js";
import type { PromptRequests } from "../src/prompts/use-prompt.js";
import { rootPerTest } from "./support/react-root.js";

const blocked: PromptRow = {
  running: true,
  dead: false,
  state: "blocked",
  kind: "permission",
  answerable: true,
  updatedAt: 500,
  message: "Claude needs your permission to use Bash",
};
const choices: Choice[] = [
  { n: 1, label: "SQLite", marked: true },
  { n: 2, label: "Postgres", marked: false },
];
const question: PromptConversation = { asks: true, about: "Which database?", choices, more: false, approvalPrompt: false };

describe("the card's kind, first match wins", () => {
  it.each<[string, PromptRow | undefined, PromptConversation | undefined, boolean, string | undefined, string | undefined]>([
    ["a permission prompt answerable here", blocked, undefined, false, undefined, "permission"],
    ["one that can only be answered in the terminal", { ...blocked, answerable: false }, undefined, false, undefined, "look"],
    ["a permission ahead of the conversation's question", blocked, question, false, undefined, "permission"],
    ["a dead terminal's prompt", { ...blocked, dead: true }, undefined, false, undefined, undefined],
    ["a prompt of another kind", { ...blocked, kind: "question" }, question, false, undefined, "choices"],
    ["a question with choices", { ...blocked, state: "working" }, question, false, undefined, "choices"],
    ["an approval prompt flagged by the settings", undefined, { ...question, approvalPrompt: true }, false, undefined, undefined],
    ["the same list the permission card held", undefined, question, false, choicesKey(choices), undefined],
    ["a changed list after it", undefined, question, false, choicesKey(choices.slice(0, 1)), "choices"],
    ["a read-only computer", blocked, question, true, undefined, undefined],
    ["nothing asked", undefined, { ...question, asks: false }, false, undefined, undefined],
  ])("%s", (_, row, conversation, readOnly, held, kind) => {
    expect(cardKind(row, conversation, readOnly, held)).toBe(kind);
  });
});

describe("the told prompt", () => {
  const asks = (asked: number, over: Partial<Asks> = {}): Asks => ({ about: "  Run make?\n", all: true, asked, mark: "m1", ...over });
  it.each<[string, Asks | undefined, Told]>([
    ["the row's updatedAt", asks(500), { known: true, about: "Run make?", all: true, mark: "m1" }],
    ["an older prompt's answer", asks(499), { known: false, about: "", all: false, mark: "" }],
    ["no answer yet", undefined, { known: false, about: "", all: false, mark: "" }],
    ["a prompt known in part", asks(500, { all: false, mark: "" }), { known: true, about: "Run make?", all: false, mark: "" }],
  ])("%s", (_, answer, told) => {
    expect(toldFor(answer, 500)).toEqual(told);
  });

  it("a summary is the trimmed lines without the empty ones", () => {
    expect(summaryLine("  Create file \n\n notes/hello.py\n")).toBe("Create file · notes/hello.py");
  });
});

describe("what an Allow press does", () => {
  const told: Told = { known: true, about: "x", all: true, mark: "m" };
  const box = { scrollTop: 0, scrollHeight: 300, clientHeight: 100, summaryFits: false };
  it.each([
    ["closed, summary cut: open it", { ...box, open: false }, "line"],
    ["closed, summary whole", { ...box, open: false, summaryFits: true }, "whole"],
    ["open, at the top", { ...box, open: true }, "part"],
    ["open, 4 px from the end", { ...box, open: true, scrollTop: 196 }, "whole"],
    ["open, 5 px from the end", { ...box, open: true, scrollTop: 195 }, "part"],
  ])("%s", (_, shown, seen) => {
    expect(seenOf(shown)).toBe(seen);
  });
  it.each([
    ["a press that does not count", "permission", false, told, "whole", "nothing"],
    ["no told prompt", "permission", true, undefined, "whole", "nothing"],
    ["a prompt known in part", "permission", true, { ...told, all: false, mark: "" }, "whole", "terminal"],
    ["a look card", "look", true, undefined, "line", "terminal"],
    ["whole", "permission", true, told, "whole", "answer"],
    ["part", "permission", true, told, "part", "scroll"],
    ["the line", "permission", true, told, "line", "open"],
    ["a choices card", "choices", true, told, "whole", "nothing"],
  ] as const)("%s", (_, kind, counts, given, seen, step) => {
    expect(allowStep(kind, counts, given, seen)).toBe(step);
  });
});

describe("own-words choices", () => {
  it.each([
    ["Type something", true],
    ["Type something.", true],
    ["[ ] Type something else.", true],
    ["[x] Type something", true],
    ["Type something useful", false],
    ["Type", false],
    ["None of the above", true],
    ["None of the above\nsay what instead", true],
    ["None of the above, please", false],
    ["Tell Claude what to change", true],
    ["Postgres", false],
  ])("%j → %s", (label, own) => {
    expect(isOwnWords(label)).toBe(own);
  });
});

// The card in jsdom, on fake timers, with a client whose answers the test sets.
const mount = rootPerTest({ fakeTimers: { now: 1_000_000 }, focused: true });

function fakeClient(about = "Create file\nnotes/hello.py\n 1 def hello():\n 2     return 'hi'\nDo you want to create hello.py?") {
  const client = {
    asks: vi.fn(async (): Promise<Asks> => ({ about, all: true, asked: 500, mark: "m1" })),
    answer: vi.fn(async (): Promise<unknown> => null),
    choose: vi.fn(async (): Promise<unknown> => null),
  };
  return client satisfies PromptRequests;
}

async function show(props: Partial<PromptCardProps> & { client: PromptRequests }): Promise<PromptCardProps> {
  const all: PromptCardProps = {
    term: "t1",
    row: blocked,
    conversation: undefined,
    readOnly: false,
    visible: true,
    focused: true,
    showTerminal: vi.fn(),
    focusComposer: vi.fn(),
    ...props,
  };
  await act(async () => mount.render(<PromptCard {...all} />));
  return all;
}

const button = (label: string) => Array.from(mount.root.querySelectorAll("button")).find((found) => found.textContent?.startsWith(label))!;
const press = (label: string) => act(async () => button(label).click());
const wait = (ms: number) => act(async () => vi.advanceTimersByTime(ms));

// jsdom lays nothing out: the full text gets a box of 200 px showing a 364 px text.
function layOutFullText(): void {
  let top = 0;
  Object.defineProperties(HTMLPreElement.prototype, {
    scrollHeight: { configurable: true, get: () => 364 },
    clientHeight: { configurable: true, get: () => 200 },
    scrollTop: { configurable: true, get: () => top, set: (value: number) => (top = value) },
  });
}

describe("the permission card", () => {
  it("asks at once and every second while it shows, and stops when it goes", async () => {
    const client = fakeClient();
    await show({ client });
    expect(client.asks).toHaveBeenCalledTimes(1);
    await wait(3_000);
    expect(client.asks).toHaveBeenCalledTimes(4);
    await show({ client, visible: false });
    await wait(3_000);
    expect(client.asks).toHaveBeenCalledTimes(4);
  });

  it("Allow twice within 600 ms counts once; a long prompt takes open, read on, allow, each 600 ms apart", async () => {
    layOutFullText();
    const client = fakeClient();
    await show({ client });
    await wait(300);
    await press("Allow");
    expect(mount.root.querySelector(".prompt-full")).toBeNull();
    await wait(299);
    await press("Allow");
    expect(mount.root.querySelector(".prompt-full")).toBeNull();
    // 600 ms since the prompt was told: the first step opens the text.
    await wait(1);
    await press("Allow");
    expect(mount.root.querySelector(".prompt-full")?.textContent).toContain("def hello()");
    expect(mount.root.querySelector(".prompt-hint")?.textContent).toBe("Scroll to read the rest.");
    await press("Allow");
    expect(mount.root.querySelector("pre")!.scrollTop).toBe(0);
    await wait(600);
    await press("Allow");
    // Scrolled by the height less 36 pixels: the end is in sight.
    expect(mount.root.querySelector("pre")!.scrollTop).toBe(164);
    expect(client.answer).not.toHaveBeenCalled();
    await wait(600);
    await press("Allow");
    expect(client.answer).toHaveBeenCalledWith("t1", true, 500, "m1");
    delete (HTMLPreElement.prototype as { scrollHeight?: number }).scrollHeight;
    delete (HTMLPreElement.prototype as { clientHeight?: number }).clientHeight;
    delete (HTMLPreElement.prototype as { scrollTop?: number }).scrollTop;
  });

  it.each([
    ["the window resizes", () => window.dispatchEvent(new Event("resize"))],
    ["something drawn around it moves it", (client: PromptRequests) => show({ client, focused: false })],
  ])("a card that moves when %s waits 600 ms again before a press counts", async (_, move) => {
    const client = fakeClient("Run make?");
    await show({ client });
    await wait(1_000);
    const card = mount.root.querySelector<HTMLElement>(".prompt-card")!;
    card.getBoundingClientRect = () => DOMRect.fromRect({ x: 0, y: 40, width: 300, height: 80 });
    await act(async () => void (await move(client)));
    await wait(599);
    await press("Deny");
    expect(client.answer).not.toHaveBeenCalled();
    await wait(1);
    await press("Deny");
    expect(client.answer).toHaveBeenCalledWith("t1", false, 500, "m1");
  });

  it("a press while the window has no focus never counts", async () => {
    vi.mocked(document.hasFocus).mockReturnValue(false);
    const client = fakeClient("Run make?");
    await show({ client });
    await wait(5_000);
    await press("Deny");
    await press("Allow");
    expect(client.answer).not.toHaveBeenCalled();
  });

  it("an answer for an older prompt tells nothing, so Allow does nothing", async () => {
    const client = fakeClient("Run make?");
    client.asks.mockResolvedValue({ about: "Run make?", all: true, asked: 499, mark: "m0" });
    await show({ client });
    await wait(2_000);
    await press("Allow");
    await press("Allow");
    expect(client.answer).not.toHaveBeenCalled();
    expect(mount.root.querySelector(".prompt-line")?.textContent).toBe(blocked.message);
  });

  it.each([
    ["a changed request", "nothing to answer: the terminal is no longer asking that", "This request has changed."],
    ["another failure", "tmux: no such session", "tmux: no such session"],
  ])("Deny that fails with %s shows its line", async (_, message, shown) => {
    const client = fakeClient("Run make?");
    client.answer.mockRejectedValue(new Error(message));
    await show({ client });
    await wait(600);
    await press("Deny");
    expect(client.answer).toHaveBeenCalledWith("t1", false, 500, "m1");
    expect(mount.root.querySelector(".prompt-error")?.textContent).toBe(shown);
  });

  it("a look card sends nothing: Look and a counted Allow go to the terminal", async () => {
    const client = fakeClient();
    const props = await show({ client, row: { ...blocked, answerable: false } });
    expect(button("Allow")).toBeUndefined();
    expect(client.asks).not.toHaveBeenCalled();
    await press("Look");
    expect(props.showTerminal).toHaveBeenCalledTimes(1);
  });
});

describe("the choices card", () => {
  it("sends the choice, and an own-words choice focuses the composer first", async () => {
    const client = fakeClient();
    const own: Choice[] = [...choices, { n: 3, label: "Type something.", marked: false }];
    const props = await show({ client, row: undefined, conversation: { ...question, choices: own, more: true } });
    expect(mount.root.querySelector(".prompt-about")?.textContent).toBe("Which database?");
    expect(button("SQLite").className).toContain("on");
    await press("Postgres");
    expect(client.choose).toHaveBeenLastCalledWith("t1", 2, "Postgres", "");
    await press("Type something.");
    expect(props.focusComposer).toHaveBeenCalledTimes(1);
    expect(client.choose).toHaveBeenLastCalledWith("t1", 3, "Type something.", "");
    expect(mount.root.textContent).toContain("More choices are in the terminal.");
  });

  it("shows a failed choice's changed request", async () => {
    const client = fakeClient();
    client.choose.mockRejectedValue(new Error("the terminal is no longer asking that"));
    await show({ client, row: undefined, conversation: question });
    await press("Postgres");
    expect(mount.root.querySelector(".prompt-error")?.textContent).toBe("This request has changed.");
  });

  it("the question answered on its permission card does not come back as choices; a new list does", async () => {
    const client = fakeClient("Run make?");
    const asking = {
      ...question,
      about: "Run make?",
      choices: [
        { n: 1, label: "Yes", marked: true },
        { n: 2, label: "No", marked: false },
      ],
    };
    await show({ client, conversation: asking });
    expect(mount.root.querySelector(".prompt-card")?.getAttribute("data-kind")).toBe("permission");
    await show({ client, row: { ...blocked, state: "working", updatedAt: 600 }, conversation: asking });
    expect(mount.root.querySelector(".prompt-card")).toBeNull();
    await show({ client, row: { ...blocked, state: "working", updatedAt: 600 }, conversation: question });
    expect(mount.root.querySelector(".prompt-card")?.getAttribute("data-kind")).toBe("choices");
  });
});
