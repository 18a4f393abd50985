// Recorded chat pages under tests/fixtures/chat: one JSON page a line, read
// as the stream reads them; a line that begins with "---" marks where one
// stream ended and the next began.
import { readFileSync } from "node:fs";
import path from "node:path";

import { type ChatMessage, readChatMessage } from "../../src/core/records.js";

export function chatStreams(name: string): ChatMessage[][] {
  const streams: ChatMessage[][] = [[]];
  // Under jsdom the module's URL is not a file's, so the folder comes from node.
  const lines = readFileSync(path.join(import.meta.dirname, "..", "fixtures", "chat", `${name}.jsonl`), "utf8").split("\n");
  for (const line of lines) {
    if (line.startsWith("---")) streams.push([]);
    else if (line.trim() !== "") streams.at(-1)!.push(readChatMessage(JSON.parse(line)));
  }
  return streams;
}
