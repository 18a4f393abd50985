// The conversation stream against the real daemon, with the Claude Code
// stand-in of tests/support/claude running in the terminal: it writes its
// transcript as lines are typed, and the stream pages it.
import path from "node:path";

import { afterAll, beforeAll, expect, it } from "vitest";

import { PipeCarrier } from "../src/core/carriers.js";
import { ComputerClient } from "../src/core/client.js";
import type { ChatMessage } from "../src/core/records.js";
import { Daemon } from "./support/daemon.js";
import { startClaudeDaemon } from "./support/claude-daemon.js";
import { until } from "./support/until.js";
import { UnixPipe } from "./support/unix-pipe.js";

let daemon: Daemon;
let client: ComputerClient;

beforeAll(async () => {
  // Under bash, tmux's `sh -c` gives way to the agent, so the pane is named after it.
  daemon = await startClaudeDaemon();
  client = await ComputerClient.connectLocal(new PipeCarrier(await UnixPipe.open(daemon.attachSocket)), daemon.publicKey);
});

afterAll(async () => {
  client?.close();
  await daemon?.stop();
});

const texts = (message: ChatMessage): string[] => message.items.map((row) => row.text);

it("pages what the agent wrote, brings earlier rows and answers a search", async () => {
  const id = await client.create("claude", path.join(daemon.root, "project"), 100, 30);
  let screen = "";
  const term = client.openTerm(id, 100, 30, (bytes) => {
    screen += new TextDecoder().decode(bytes);
  });
  // Lines typed before the agent drew its screen would go to the shell.
  await until(() => screen.includes("Claude Code"), 20_000, "the stand-in's screen");
  for (const line of ["first line", "second line", "third line"]) {
    const seen = screen.length;
    term.input(`${line}\r`);
    await until(() => screen.slice(seen).includes(line), 20_000, line);
  }

  const messages: ChatMessage[] = [];
  const conversation = client.chat(id, (message) => messages.push(message));
  // The stand-in writes each line and the agent's answer to its transcript.
  await until(() => messages.some((m) => texts(m).includes("Answered: third line")), 30_000, "the last answer in a page");
  expect(messages.some((m) => m.reset && m.agent === "claude")).toBe(true);
  // Each typed line is the person's row, before the agent's answer to it.
  const rows = messages.flatMap((m) => m.items).map((row) => `${row.kind}: ${row.text}`);
  expect(rows.filter((row) => row.endsWith("third line"))).toEqual(["user: third line", "agent: Answered: third line"]);
  expect(rows.every((row) => row.startsWith("user: ") || row.startsWith("agent: Answered: "))).toBe(true);

  const before = messages.length;
  conversation.more();
  await until(() => messages.slice(before).some((m) => m.earlier), 20_000, "the earlier rows");

  const searched = messages.length;
  conversation.search("second", 7, null);
  await until(() => messages.slice(searched).some((m) => JSON.stringify(m.history ?? null).includes('"request":7')), 20_000, "the search's answer");

  conversation.close();
  expect(await conversation.ended).toBe("closed");
  term.close();
});
