// Recorded chat pages under tests/fixtures/chat: one JSON page a line, read
// as the stream reads them; a line that begins with "---" marks where one
// stream ended and the next began.
import { readFileSync } from "node:fs";

import { type ChatMessage, readChatMessage } from "../../src/core/records.js";

export function chatStreams(name: string): ChatMessage[][] {
  const streams: ChatMessage[][] = [[]];
  const lines = readFileSync(new URL(`../fixtures/chat/${name}.jsonl`, import.meta.url), "utf8").split("\n");
  for (const line of lines) {
    if (line.startsWith("---")) streams.push([]);
    else if (line.trim() !== "") streams.at(-1)!.push(readChatMessage(JSON.parse(line)));
  }
  return streams;
}
