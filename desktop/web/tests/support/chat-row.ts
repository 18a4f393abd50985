// A running Claude Code terminal with a conversation, as the conversation
// cases draw it; each case names only the fields it is about.
import type { TermRow } from "../../src/core/records.js";

export const chatRow = (fields: Partial<TermRow> = {}): TermRow => ({
  id: "t",
  name: "t",
  cwd: "/w",
  folder: "/w",
  agent: "claude",
  state: "",
  message: "",
  running: true,
  dead: false,
  kind: "",
  answerable: false,
  createdAt: 0,
  chat: "c1",
  updatedAt: 0,
  ...fields,
});
