// @vitest-environment jsdom
// The launcher's past-conversation column over pages a stub computer hands
// out (an older one's plain list, paging, a failed page), and the launch
// options when the catalogue fails or loses the chosen model.
import { act } from "react";
import { describe, expect, it } from "vitest";

import type { ConversationPage } from "../src/core/client.js";
import type { ModelInfo } from "../src/core/records.js";
import type { LinkClient } from "../src/computers/link-client.js";
import { LaunchOptions } from "../src/desk/launch-options.js";
import type { LaunchChoice, PastConversation } from "../src/desk/launch-rules.js";
import { PastConversations } from "../src/desk/past-conversations.js";
import { rootPerTest } from "./support/react-root.js";

const mount = rootPerTest();

const entry = (id: string, title: string) => ({ agent: "claude", id, cwd: "/w/api", title, at: Date.now() });
const titles = () => Array.from(mount.root.querySelectorAll(".past-entry .name")).map((name) => name.textContent);
const more = () => mount.root.querySelector<HTMLButtonElement>(".past-more");
const texts = () => Array.from(mount.root.querySelectorAll(".faint, .why")).map((line) => line.textContent);

/** A computer whose conversation pages come from the answers, one per request, noting each cursor. */
function pagesOf(answers: (ConversationPage | Error)[], cursors: string[]): LinkClient {
  return {
    conversationsPage: (cursor = "") => {
      cursors.push(cursor);
      const answer = answers.shift()!;
      return answer instanceof Error ? Promise.reject(answer) : Promise.resolve(answer);
    },
  } as Partial<LinkClient> as LinkClient;
}

async function showPast(client: LinkClient, resumed: PastConversation[] = []) {
  await act(async () => mount.react.render(<PastConversations client={client} busy={false} resume={(one) => resumed.push(one)} />));
}

describe("past conversations", () => {
  it("an older computer's plain list is limited and has no more button", async () => {
    await showPast(pagesOf([{ items: [entry("a", "one")], limited: true }], []));
    expect(titles()).toEqual(["one"]);
    expect(more()).toBeNull();
    expect(texts()).toContain("This computer lists only its latest conversations. Update Corvanel on it to see them all.");
  });

  it("pages on with the cursor, a later entry replacing the earlier one; a failed page keeps the entries and offers a retry of it", async () => {
    const cursors: string[] = [];
    const client = pagesOf(
      [
        { items: [entry("a", "one"), entry("b", "two")], next: "c1", limited: false },
        new Error("invalid history cursor"),
        { items: [entry("a", "one again"), entry("c", "three")], limited: false },
      ],
      cursors,
    );
    const resumed: PastConversation[] = [];
    await showPast(client, resumed);
    expect(more()?.textContent).toBe("Show older conversations");
    await act(async () => more()!.click());
    expect(titles()).toEqual(["one", "two"]);
    expect(texts()).toContain("The conversations could not be listed.");
    expect(more()?.textContent).toBe("Try again");
    await act(async () => more()!.click());
    expect(cursors).toEqual(["", "c1", "c1"]);
    expect(titles()).toEqual(["one again", "two", "three"]);
    expect(more()).toBeNull();
    await act(async () => mount.root.querySelector<HTMLButtonElement>('.past-entry[data-conversation="c"]')!.click());
    expect(resumed.map((one) => one.id)).toEqual(["c"]);
  });

  it("says so when the computer has none", async () => {
    await showPast(pagesOf([{ items: [], limited: false }], []));
    expect(texts()).toEqual(["No conversations yet."]);
    expect(mount.root.querySelector(".past-search")).toBeNull();
  });
});

describe("launch options", () => {
  async function showOptions(answer: () => Promise<ModelInfo[]>, started: LaunchChoice[]) {
    const client = { models: answer } as Partial<LinkClient> as LinkClient;
    await act(async () => mount.react.render(<LaunchOptions client={client} agent="claude" busy={false} start={(choice) => started.push(choice)} />));
  }
  const start = () => mount.root.querySelector<HTMLButtonElement>(".launch-start")!;
  const radio = (name: string, value: string) => mount.root.querySelector<HTMLInputElement>(`input[name="${name}-claude"][value="${value}"]`)!;

  it.each([
    ["unknown op", "Update Corvanel on this computer to list models. Try again later. Try again"],
    ["could not read local model choices", "The models could not be listed. Try again later. Try again"],
  ])("after the failure %j only the all-default start is allowed", async (message, shown) => {
    const started: LaunchChoice[] = [];
    await showOptions(() => Promise.reject(new Error(message)), started);
    expect(mount.root.querySelector(".why")?.textContent).toBe(shown);
    expect(start().disabled).toBe(false);
    await act(async () => radio("permission", "plan").click());
    expect(start().disabled).toBe(true);
    await act(async () => mount.root.querySelector<HTMLButtonElement>(".launch-actions .button:not(.launch-start)")!.click());
    await act(async () => start().click());
    expect(started).toEqual([{ model: "", effort: "", permission: "" }]);
  });

  it("an effort the chosen model does not offer stays shown, disabled, and blocks the start", async () => {
    const started: LaunchChoice[] = [];
    await showOptions(
      () =>
        Promise.resolve([
          { id: "opus", name: "Opus" },
          { id: "haiku", name: "Haiku", efforts: ["low"] },
        ]),
      started,
    );
    await act(async () => radio("effort", "max").click());
    await act(async () => radio("model", "haiku").click());
    expect(radio("effort", "max").disabled).toBe(true);
    expect(texts()).toContain("This model doesn’t support Max. Choose a different effort.");
    expect(start().disabled).toBe(true);
    await act(async () => radio("effort", "low").click());
    expect(start().disabled).toBe(false);
    await act(async () => start().click());
    expect(started).toEqual([{ model: "haiku", effort: "low", permission: "" }]);
  });
});
