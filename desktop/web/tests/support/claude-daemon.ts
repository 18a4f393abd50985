// A daemon whose terminals find the Claude Code stand-in (tests/support/claude)
// first on PATH, and the tmux views by which tests read its screen and type.
import path from "node:path";
import { fileURLToPath } from "node:url";

import { afterAll, beforeAll } from "vitest";

import { wrapPipe } from "../../src/core/carriers.js";
import { ComputerClient } from "../../src/core/client.js";
import { Daemon } from "./daemon.js";
import { type ServedAssets, servedAssets } from "./page-server.js";
import { UnixPipe } from "./unix-pipe.js";
import { until } from "./until.js";

// From the file's own path: under jsdom a URL made from it is not a file URL.
export const fakeClaude = path.resolve(path.dirname(fileURLToPath(import.meta.url)), "../../../../tests/support/claude");

/** `before`: folders ahead of the stand-in's on PATH; `env` and `files` add to the usual. */
export function startClaudeDaemon(options: { before?: string[]; env?: Record<string, string>; files?: Record<string, string> } = {}): Promise<Daemon> {
  const paths = [...(options.before ?? []), fakeClaude].join(":");
  return Daemon.start({
    env: { PATH: `${paths}:${process.env["PATH"]}`, SHELL: "/bin/bash", CLAUDE_CONFIG_DIR: "ROOT/claude-config", ...options.env },
    files: { ".profile": `PATH='${paths}':"$PATH"\nexport PATH\n`, "project/README": "a project\n", ...options.files },
  });
}

/** A terminal's tmux session, its screen, and a line typed into it, on the daemon `daemon()` gives. */
export function tmuxViews(daemon: () => Daemon) {
  const sessionOf = (term: string) =>
    daemon()
      .tmux("list-sessions", "-F", "#{session_name}")
      .split("\n")
      .find((name) => name.includes(term)) ?? term;
  return {
    sessionOf,
    screenOf: (term: string) => daemon().tmux("capture-pane", "-p", "-t", sessionOf(term)),
    type: (term: string, line: string) => {
      daemon().tmux("send-keys", "-t", sessionOf(term), "-l", line);
      daemon().tmux("send-keys", "-t", sessionOf(term), "Enter");
    },
  };
}

/** `count` terminals of the stand-in in the daemon's project folder, at 100×30, once each drew its screen (lines typed before would go to the shell). */
export async function startClaudeTerminals(daemon: Daemon, count = 1): Promise<string[]> {
  const client = await ComputerClient.connectLocal(wrapPipe(await UnixPipe.open(daemon.attachSocket)), daemon.publicKey);
  const terms: string[] = [];
  try {
    for (let n = 0; n < count; n++) terms.push(await client.create("claude", path.join(daemon.root, "project"), 100, 30));
  } finally {
    client.close();
  }
  const { screenOf } = tmuxViews(() => daemon);
  for (const term of terms) await until(() => screenOf(term).includes("Claude Code"), 30_000, "the stand-in's screen");
  return terms;
}

export interface ClaudeTerminals extends ReturnType<typeof tmuxViews> {
  readonly daemon: Daemon;
  readonly assets: ServedAssets;
  readonly terms: string[];
  /** The first of `terms`. */
  readonly term: string;
}

/** For one test file: a daemon with the stand-in and `count` of its terminals, and the pages' assets, made before its tests; the daemon stops after them. */
export function claudeTerminalsPerFile(count = 1): ClaudeTerminals {
  let daemon: Daemon | undefined;
  let assets: ServedAssets | undefined;
  let terms: string[] = [];
  beforeAll(async () => {
    daemon = await startClaudeDaemon();
    terms = await startClaudeTerminals(daemon, count);
    assets = servedAssets();
  }, 90_000);
  afterAll(async () => {
    await daemon?.stop();
  });
  return {
    ...tmuxViews(() => daemon!),
    get daemon() {
      return daemon!;
    },
    get assets() {
      return assets!;
    },
    get terms() {
      return terms;
    },
    get term() {
      return terms[0]!;
    },
  };
}
