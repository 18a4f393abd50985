// @vitest-environment jsdom
// The agent sign-in sheet against a real daemon with the fake agents on its
// PATH: the fake Codex's device sign-in gives the sheet its code and page
// (the copy takes the code) and closing the sheet ends the sign-in terminal;
// the fake Claude's sign-in takes a code pasted into the sheet.
import { mkdtempSync, readFileSync, rmSync, symlinkSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";

import { type Root, createRoot } from "react-dom/client";
import { afterAll, afterEach, beforeAll, beforeEach, expect, it, vi } from "vitest";

import { wrapPipe } from "../src/core/carriers.js";
import { ComputerClient } from "../src/core/client.js";
import { SignInSheet } from "../src/signin/sign-in-sheet.js";
import { Daemon } from "./support/daemon.js";
import { UnixPipe } from "./support/unix-pipe.js";
import { until } from "./support/until.js";

// Vitest runs in desktop/web; jsdom gives this file no file: address.
const support = path.resolve(process.cwd(), "../../tests/support");

let bin: string;
let daemon: Daemon;
let client: ComputerClient;
let conversation: string;

beforeAll(async () => {
  // The stand-ins as `codex` and `claude`, found through the login shell's PATH.
  bin = mkdtempSync(path.join(tmpdir(), "corvanel-sign-in-bin-"));
  symlinkSync(path.join(support, "fake-codex"), path.join(bin, "codex"));
  daemon = await Daemon.start({
    env: {
      PATH: `${bin}:${path.join(support, "claude")}:${process.env["PATH"]}`,
      SHELL: path.join(support, "plain-login-shell"),
      FAKE_CLAUDE_LOGIN_CODE: "ROOT/codes",
    },
  });
  client = await ComputerClient.connectLocal(wrapPipe(await UnixPipe.open(daemon.attachSocket)), daemon.publicKey);
  conversation = await client.create("shell", daemon.root, 80, 24);
}, 60_000);
afterAll(async () => {
  client?.close();
  await daemon?.stop();
  rmSync(bin, { recursive: true, force: true });
});

let root: HTMLDivElement;
let react: Root;
beforeEach(() => {
  root = document.createElement("div");
  document.body.append(root);
  react = createRoot(root);
});
afterEach(() => {
  react.unmount();
  root.remove();
});

const sessions = () =>
  daemon
    .tmux("list-sessions", "-F", "#{session_name}")
    .split("\n")
    .filter((name) => name !== "");
const button = (label: string) => Array.from(root.querySelectorAll("button")).find((found) => found.textContent?.startsWith(label));
const shows = (said: string) => () => (root.textContent ?? "").includes(said);

function show(agent: string, done = vi.fn(() => true)) {
  react.render(
    <SignInSheet
      term={conversation}
      agent={agent}
      computerName="dev-box"
      client={client}
      done={done}
      close={() => {}}
      terminalPane={(term) => <div>{term}</div>}
    />,
  );
  return done;
}

it("the fake Codex's device sign-in shows its code and page; the copy takes the code; closing ends the sign-in terminal", async () => {
  const before = new Set(sessions());
  show("codex");
  await until(() => button("Start sign-in") !== undefined, 10_000, "the start button");
  button("Start sign-in")!.click();
  await until(() => button("K7QD-94XM") !== undefined, 20_000, "the device code");
  expect(button("Open the sign-in page · auth.openai.com")).toBeDefined();
  const signIn = sessions().filter((name) => !before.has(name));
  expect(signIn).toHaveLength(1);
  const written: string[] = [];
  Object.defineProperty(navigator, "clipboard", { configurable: true, value: { writeText: async (code: string) => void written.push(code) } });
  button("K7QD-94XM")!.click();
  await until(() => written.length > 0, 5_000, "the copy");
  expect(written).toEqual(["K7QD-94XM"]);
  react.render(<></>);
  await until(() => !sessions().includes(signIn[0]!), 10_000, "the sign-in terminal ended");
  // The list follows tmux a moment later: a loaded machine can read it in between.
  const listed = async () => (await client.list()).map((row) => row.id);
  await until(async () => (await listed()).length === 1, 20_000, "the list without the sign-in terminal");
  expect(await listed()).toEqual([conversation]);
});

it("the fake Claude's sign-in takes the code pasted into the sheet, and the sheet says it is in", async () => {
  const done = show("claude");
  await until(() => button("Start sign-in") !== undefined, 10_000, "the start button");
  button("Start sign-in")!.click();
  await until(() => root.querySelector("input[type=password]") !== null, 20_000, "the code field");
  expect(button("Open the sign-in page · claude.ai")).toBeDefined();
  root.querySelector<HTMLInputElement>("input[type=password]")!.value = " 4/0AbCd-ef_GH ";
  button("Finish sign-in")!.click();
  await until(shows("Claude Code is signed in."), 20_000, "the signed-in line");
  expect(readFileSync(path.join(daemon.root, "codes"), "utf8")).toBe("4/0AbCd-ef_GH\n");
  expect(done).toHaveBeenCalledTimes(1);
  expect(root.textContent).toContain("Your last message is back in the field.");
});
