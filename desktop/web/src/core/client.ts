// The page's handle on one computer's daemon: the greeting and what it told,
// every control operation as a method on a stream of its own, the standing
// watch on the terminal list, the computer's status feed, and the page-wide
// terminal ids of remote computers.
import type { MessageCarrier } from "./carriers.js";
import { controlRequest, PieceJoiner } from "./control.js";
import { type ComputerStatus, type ModelInfo, readComputerStatus, readModelList, readTermRows, type TermRow } from "./records.js";
import type { RelayProfile } from "./relay.js";
import type { OpenSocket } from "./relay-socket.js";
import { LinkSession, type LinkStream, loadLink } from "./session.js";
import { remotePrefix, stripPrefix } from "./terminal-id.js";
import {
  type ChatHandle,
  type OutputHandler,
  type SizeHandler,
  type TermHandle,
  chat as chatStream,
  openTerm as termStream,
  upload as uploadStream,
} from "./streams.js";
import type { ChatMessage } from "./records.js";
import { type Fields, isRecord, member, number as numberOf, text as textOf } from "./values.js";

export type TeamRole = "viewer" | "operator";

const readOnlyText = "This computer is read only.";
const teamLostText = "team_access_lost";

/** A team computer's access refused: the client's own Error, or the native side's plain text. */
export const isTeamLost = (failure: unknown): boolean => (failure instanceof Error ? failure.message : failure) === teamLostText;
const LIST_REQUEST = '{"id":1,"op":"list","parts":true}';
const LOCAL_REQUEST = '{"id":1,"op":"local"}';
/** A watch that hears nothing of its list request for this long gives up the session. */
export const WATCHDOG_MS = 20_000;

const seconds = (n: number): number => n * 1_000;

export const isTeamId = (computerId: string): boolean => computerId.startsWith("team.");

/** The role a team computer id names in its fifth part; nothing for other computers. */
export function teamRoleOf(computerId: string): TeamRole | undefined {
  if (!isTeamId(computerId)) return undefined;
  const role = computerId.split(".")[4];
  if (role === "viewer" || role === "operator") return role;
  throw new Error("Invalid team computer.");
}

/** The relay the session went through first, then the greeting's; no duplicates or blanks. */
export function mergeRelays(first: string, listed: unknown): string[] {
  const all = [first, ...(Array.isArray(listed) ? listed.map(textOf) : [])];
  return [...new Set(all.filter((relay) => relay !== ""))];
}

export interface LaunchOptions {
  model?: string;
  effort?: string;
  permission?: string;
}

export interface Asks {
  about: string;
  all: boolean;
  asked: number;
  mark: string;
}

export interface SignInStep {
  url: string;
  code: string;
  asks: boolean;
  end: "" | "in" | "failed";
  said: string;
}

export interface WebServer {
  port: number;
  program: string;
  title: string;
  /** It answered as a web page. */
  page: boolean;
}

export interface ConversationPage {
  items: unknown[];
  next?: string;
  limited: boolean;
}

export interface FilePage {
  path: string;
  text: string;
  cut: boolean;
  binary: boolean;
  size: number;
  revision?: string;
  nextPage?: string;
}

export interface PairedProfile extends RelayProfile {
  hostName: string;
  relays: string[];
}

export class ComputerClient {
  readonly session: LinkSession;
  readonly hostName: string;
  readonly agents: string[];
  readonly relays: string[];
  readonly readOnly: boolean;
  readonly teamRole: TeamRole | undefined;
  readonly supportsQueue: boolean;
  watching: LinkStream | undefined;
  prefix = "";

  private constructor(session: LinkSession, hello: Fields, teamRole: TeamRole | undefined) {
    this.session = session;
    this.hostName = textOf(hello["host"]) || "computer";
    const agents = hello["agents"];
    this.agents = Array.isArray(agents) ? agents.map(textOf) : [];
    this.relays = mergeRelays(session.relay, hello["relays"]);
    this.readOnly = hello["readOnly"] === true;
    this.teamRole = teamRole;
    this.supportsQueue = hello["queue"] === true && teamRole === undefined && !this.readOnly;
  }

  static async connect(profile: RelayProfile, openSocket: OpenSocket): Promise<ComputerClient> {
    return ComputerClient.over(await LinkSession.dial(profile, openSocket));
  }

  static async connectLocal(carrier: MessageCarrier, hostKey: string): Promise<ComputerClient> {
    return ComputerClient.over(await LinkSession.dialLocal(carrier, hostKey));
  }

  /** The greeting: a team computer's role must agree with the connection's read-only state. */
  static async over(session: LinkSession): Promise<ComputerClient> {
    try {
      const answer = await controlRequest(session, "hello", {}, seconds(10));
      const hello = isRecord(answer) ? answer : {};
      const readOnly = hello["readOnly"] === true;
      let role: TeamRole | undefined;
      if (hello["team"] === true) {
        const permission = hello["permission"];
        const agrees = (permission === "viewer" && readOnly) || (permission === "operator" && !readOnly);
        if (!agrees) throw new Error(teamLostText);
        role = permission;
      }
      return new ComputerClient(session, hello, role);
    } catch (error) {
      session.close();
      throw error;
    }
  }

  /** Makes this the handle of a remote computer reached through the desktop application. */
  onComputer(computerId: string): this {
    if (computerId === "" || this.prefix !== "") throw new Error("Expected a new remote connection.");
    if (teamRoleOf(computerId) !== this.teamRole) {
      this.session.close();
      throw new Error(teamLostText);
    }
    this.prefix = remotePrefix(computerId);
    return this;
  }

  onLost(handler: (reason: string) => void): void {
    this.session.onLost = handler;
  }

  close(): void {
    this.session.close();
  }

  /** The round trip of a greeting, in whole milliseconds. */
  async ping(): Promise<number> {
    const start = performance.now();
    await controlRequest(this.session, "hello", {}, seconds(10));
    return Math.round(performance.now() - start);
  }

  /** Watches and types into one terminal (see streams.ts). */
  openTerm(termId: string, cols: number, rows: number, onOutput: OutputHandler, onSize?: SizeHandler): TermHandle {
    return termStream(this, termId, cols, rows, onOutput, onSize);
  }

  /** Follows one terminal's agent conversation. */
  chat(termId: string, onMessage: (message: ChatMessage) => void): ChatHandle {
    return chatStream(this, termId, onMessage);
  }

  /** Sends one file; completes with where the computer stored it. Aborting closes its stream. */
  upload(name: string, bytes: Uint8Array, signal?: AbortSignal): Promise<string> {
    return uploadStream(this, name, bytes, signal);
  }

  localId(termId: string): string {
    return stripPrefix(this.prefix, termId);
  }

  /** Terminal rows with page-wide ids. */
  termList(rows: unknown): TermRow[] {
    return readTermRows(rows).map((row) => ({ ...row, id: this.prefix + row.id }));
  }

  // An operation on one terminal: refused on a read-only computer unless it
  // only reads what the viewer may see; `term` goes after the own fields.
  async #onTerm(termId: string, op: string, fields: Fields, limitMs: number, viewerMay = false): Promise<unknown> {
    if (this.readOnly && !viewerMay) throw new Error(readOnlyText);
    return controlRequest(this.session, op, { ...fields, term: this.localId(termId) }, limitMs);
  }

  async #unlessViewer(op: string, fields: Fields): Promise<unknown> {
    if (this.teamRole === "viewer") throw new Error(readOnlyText);
    return controlRequest(this.session, op, fields, seconds(10));
  }

  async agentsNow(): Promise<string[]> {
    const answer = await controlRequest(this.session, "agents", {}, seconds(10));
    return Array.isArray(answer) ? answer.map(textOf) : [];
  }

  async models(agent: string): Promise<ModelInfo[]> {
    if (this.readOnly) throw new Error(readOnlyText);
    return readModelList(await controlRequest(this.session, "models", { agent }, seconds(30)));
  }

  async codexSettings(termId: string, target: string, model: string, effort: string): Promise<void> {
    if (target === "" || model === "" || effort === "") throw new Error("Incomplete Codex settings.");
    await this.#onTerm(termId, "codex-settings", { target, model, effort }, seconds(30));
  }

  async list(): Promise<TermRow[]> {
    return this.termList(await controlRequest(this.session, "list", {}, seconds(10)));
  }

  /** Starts a terminal; gives its page-wide id. */
  async create(agent: string, folder: string, cols: number, rows: number, resume = "", options: LaunchOptions = {}): Promise<string> {
    if (this.readOnly) throw new Error(readOnlyText);
    const { model, effort, permission } = options;
    const op = model || effort || permission ? "create-configured" : "create";
    const fields = { agent, cwd: folder, name: "", cols, rows, resume, model, effort, permission };
    const answer = await controlRequest(this.session, op, fields, seconds(30));
    return this.prefix + textOf(member(answer, "id"));
  }

  async fork(termId: string, agent: string, row: { id: string; text: string }): Promise<string> {
    const fields = { agent, anchor: row.id, text: row.text, cols: 100, rows: 30 };
    const id = member(await this.#onTerm(termId, "fork", fields, seconds(30)), "id");
    if (typeof id !== "string" || id === "") throw new Error("No terminal returned for this fork.");
    return this.prefix + id;
  }

  revive(termId: string, cols: number, rows: number): Promise<unknown> {
    return this.#onTerm(termId, "revive", { cols, rows }, seconds(30));
  }

  rename(termId: string, name: string): Promise<unknown> {
    return this.#onTerm(termId, "rename", { name }, seconds(10));
  }

  /** Answers the prompt `asked`/`mark` name, and no other. */
  async answer(termId: string, allow: boolean, asked: number, mark: string): Promise<unknown> {
    if (!(Number.isSafeInteger(asked) && asked > 0 && mark !== "")) {
      throw new Error("The terminal is no longer asking that. Open it to read the current request.");
    }
    return this.#onTerm(termId, "answer", { allow, asked, mark }, seconds(10));
  }

  async asks(termId: string): Promise<Asks> {
    const answer = await this.#onTerm(termId, "asks", {}, seconds(10), true);
    const mark = textOf(member(answer, "mark"));
    return {
      about: textOf(member(answer, "about")),
      all: member(answer, "all") === true && mark !== "",
      asked: numberOf(member(answer, "asked")),
      mark,
    };
  }

  seen(termId: string): Promise<unknown> {
    return this.#onTerm(termId, "seen", {}, seconds(10));
  }

  async screen(termId: string): Promise<string> {
    return textOf(await this.#onTerm(termId, "screen", {}, seconds(10), true));
  }

  /** Starts the agent's sign-in; gives the sign-in terminal's page-wide id, or nothing when already signed in. */
  async login(termId: string, agent: string, allow = false): Promise<string | undefined> {
    const answer = await this.#onTerm(termId, "login", { agent, allow }, seconds(30));
    if (member(answer, "in") === true) return undefined;
    const term = member(answer, "term");
    if (typeof term !== "string" || term === "" || term.includes(":") || term === this.localId(termId)) {
      throw new Error("Invalid sign-in terminal.");
    }
    return this.prefix + term;
  }

  async loginStep(termId: string): Promise<SignInStep> {
    const answer = await this.#onTerm(termId, "login-step", {}, seconds(10));
    const end = textOf(member(answer, "end"));
    if (end !== "" && end !== "in" && end !== "failed") throw new Error("Invalid sign-in step.");
    return {
      url: textOf(member(answer, "url")),
      code: textOf(member(answer, "code")),
      asks: member(answer, "asks") === true,
      end,
      said: textOf(member(answer, "said")),
    };
  }

  async loginCode(termId: string, code: string): Promise<unknown> {
    const text = code.trim();
    if (!/^[\x21-\x7e]{1,4000}$/.test(text)) throw new Error("Invalid sign-in code.");
    return this.#onTerm(termId, "login-code", { text }, seconds(10));
  }

  async ports(termId: string): Promise<WebServer[]> {
    const answer = await this.#onTerm(termId, "ports", {}, seconds(10));
    if (!Array.isArray(answer)) throw new Error("Invalid web server list.");
    return answer
      .filter((entry: unknown) => {
        const port = member(entry, "port");
        return typeof port === "number" && Number.isInteger(port) && port >= 1 && port <= 65_535;
      })
      .map((entry: unknown) => ({
        port: member(entry, "port") as number,
        program: textOf(member(entry, "program")),
        title: textOf(member(entry, "title")),
        page: member(entry, "page") === true,
      }));
  }

  conversations(): Promise<unknown> {
    return this.#unlessViewer("conversations", {});
  }

  async conversationsPage(cursor = ""): Promise<ConversationPage> {
    const answer = await this.#unlessViewer("conversations", { pastCursor: cursor });
    if (Array.isArray(answer)) return { items: answer, limited: true };
    const items = member(answer, "items");
    if (!Array.isArray(items)) throw new Error("Invalid conversation list.");
    const next = member(answer, "next");
    return typeof next === "string" ? { items, next, limited: false } : { items, limited: false };
  }

  dirs(folder: string): Promise<unknown> {
    return this.#unlessViewer("dirs", { cwd: folder });
  }

  changes(termId: string, cursor?: string): Promise<unknown> {
    return this.#onTerm(termId, "changes", { reviewCursor: cursor }, seconds(10));
  }

  diff(termId: string, path: string, cursor?: string): Promise<unknown> {
    return this.#onTerm(termId, "diff", { path, reviewCursor: cursor }, seconds(10));
  }

  async file(termId: string, path: string, cursor?: string): Promise<FilePage> {
    const answer = await this.#onTerm(termId, "file", { path, reviewCursor: cursor }, seconds(10));
    const page: FilePage = {
      path: textOf(member(answer, "path")),
      text: textOf(member(answer, "text")),
      cut: member(answer, "cut") === true,
      binary: member(answer, "binary") === true,
      size: numberOf(member(answer, "size")),
    };
    const revision = member(answer, "revision");
    const nextPage = member(answer, "nextPage");
    if (typeof revision === "string") page.revision = revision;
    if (typeof nextPage === "string") page.nextPage = nextPage;
    return page;
  }

  kill(termId: string): Promise<unknown> {
    return this.#onTerm(termId, "kill", {}, seconds(10));
  }

  /** Types and submits the text; empty when it was sent, else why not. */
  async say(termId: string, text: string, once: string): Promise<string> {
    const answer = await this.#onTerm(termId, "say", { text, once }, seconds(75));
    return member(answer, "sent") === true ? "" : textOf(member(answer, "why"));
  }

  async queue(termId: string, action: string, once = "", text = "", paths = "", revision = ""): Promise<string> {
    if (!this.supportsQueue) throw new Error("This connection cannot manage a queue.");
    const answer = await this.#onTerm(termId, "queue", { action, once, text, paths, revision }, seconds(20));
    return JSON.stringify(answer ?? null);
  }

  choose(termId: string, choice: number, label: string, menuId: string): Promise<unknown> {
    return this.#onTerm(termId, "choose", { choice, label, menuId }, seconds(40));
  }

  focusModel(termId: string, choice: { n: number; label: string }, menuId: string): Promise<unknown> {
    return this.#onTerm(termId, "press", { key: "model-focus", choice: choice.n, label: choice.label, menuId }, seconds(40));
  }

  press(termId: string, key: string, menuId: string): Promise<unknown> {
    return this.#onTerm(termId, "press", { key, menuId }, seconds(40));
  }

  /**
   * Keeps the terminal list up to date: the handler gets every list with
   * whether it came from a complete `terms` event. A watch that fails or
   * falls silent closes the session, which the caller hears through onLost.
   */
  watch(handler: (rows: TermRow[], complete: boolean) => void): void {
    this.watching?.close();
    const stream = this.session.open({ kind: "control" });
    this.watching = stream;
    void this.#follow(stream, handler);
  }

  async #follow(stream: LinkStream, handler: (rows: TermRow[], complete: boolean) => void): Promise<void> {
    const joiner = new PieceJoiner();
    let outstanding = false;
    let timer: ReturnType<typeof setTimeout> | undefined;
    const clear = (): void => clearTimeout(timer);
    const arm = (): void => {
      clear();
      timer = setTimeout(() => {
        if (this.watching === stream) this.session.close();
      }, WATCHDOG_MS);
    };
    const ask = (): void => {
      outstanding = true;
      arm();
      // A stream that ends meanwhile ends the loop below.
      stream.send(LIST_REQUEST).catch(() => {});
    };
    try {
      ask();
      for (;;) {
        const item = await stream.recv();
        if (this.watching !== stream || item?.t !== "data") return;
        stream.ack(item.data.length);
        const whole = joiner.take(item.data);
        if (!whole) {
          arm();
          continue;
        }
        if (!outstanding) clear();
        const message = whole.value;
        if (!isRecord(message)) continue;
        let list: unknown;
        let complete = false;
        if (message["ev"] === "terms" && message["complete"] !== true) {
          if (!outstanding) ask();
          continue;
        } else if (message["re"] === 1) {
          if (message["ok"] !== true) throw new Error("Cannot list terminals.");
          outstanding = false;
          clear();
          list = message["data"];
        } else if (message["ev"] === "terms") {
          list = message["terms"];
          complete = true;
        } else {
          continue;
        }
        const valid =
          Array.isArray(list) &&
          list.every((row: unknown) => {
            const id = member(row, "id");
            return typeof id === "string" && id !== "";
          });
        if (!valid) throw new Error("Invalid terminal list.");
        handler(this.termList(list), complete);
      }
    } catch {
      // Reported through onLost, as the session closes below.
    } finally {
      clear();
      if (this.watching === stream) this.session.close();
    }
  }

  /**
   * The computer's status: the first completes the result ("old" for a
   * daemon that does not know the request), every later one goes to the handler.
   */
  local(handler: (status: ComputerStatus) => void): Promise<ComputerStatus | "old"> {
    let stream: LinkStream;
    try {
      stream = this.session.open({ kind: "control" });
    } catch (error) {
      return Promise.reject(error as Error);
    }
    stream.send(LOCAL_REQUEST).catch(() => {});
    return new Promise((resolve, reject) => {
      let first = true;
      const give = (status: ComputerStatus | "old"): void => {
        if (first) {
          first = false;
          resolve(status);
        } else if (status !== "old") {
          handler(status);
        }
      };
      void (async () => {
        try {
          for (;;) {
            const item = await stream.recv();
            if (item?.t !== "data") {
              const reason = item?.t === "reset" && item.reason !== "" ? item.reason : "connection closed";
              if (first) reject(new Error(reason));
              return;
            }
            stream.ack(item.data.length);
            const message: unknown = JSON.parse(new TextDecoder("utf-8", { fatal: true }).decode(item.data));
            if (!isRecord(message)) continue;
            if (message["re"] === 1) give(message["ok"] === true ? readComputerStatus(message["data"]) : "old");
            else if (message["ev"] === "local") handler(readComputerStatus(message["local"]));
          }
        } catch (error) {
          stream.close();
          if (first) reject(error as Error);
        }
      })();
    });
  }
}

/**
 * Pairs this browser with a computer by its pairing code: the computer admits
 * the fresh device key by the code's secret during the greeting.
 */
export async function pairWithCode(code: string, deviceName: string, openSocket: OpenSocket): Promise<PairedProfile> {
  const module = await loadLink();
  const offer = module.parseOffer(code);
  const profile: RelayProfile = {
    relay: offer.relay,
    hostId: offer.hostId,
    dialToken: offer.dialToken,
    hostKey: offer.hostKey,
    deviceKey: module.newDeviceKey(),
  };
  const session = await LinkSession.dial(profile, openSocket, module.claim(offer.secret, deviceName));
  try {
    const hello = await controlRequest(session, "hello", {}, seconds(10));
    return { ...profile, hostName: textOf(member(hello, "host")) || "computer", relays: mergeRelays(session.relay, member(hello, "relays")) };
  } finally {
    session.close();
  }
}
