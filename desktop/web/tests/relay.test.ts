// Dialling through the relay: the address checks, the race between relays
// and its timers, the relay's first frame, and the dial's handshake over the
// winner, against small relays on loopback that misbehave on purpose. The
// timers are fake; the sockets are real.
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

import { ConnectError } from "../src/core/ends.js";
import { ATTEMPT_LIMIT_MS, type RelayProfile, SPREAD_MS, type WonRelay, checkRelayUrl, isLocalTestPage, raceRelays } from "../src/core/relay.js";
import { HANDSHAKE_LIMIT_MS, LinkSession } from "../src/core/session.js";
import { openBrowserSocket } from "../src/browser/socket.js";
import { linkModule } from "./support/build.js";
import { ComputerPeer } from "./support/computer-peer.js";
import { unhex } from "./support/noise-module.js";
import { type Answer, TestRelay } from "./support/test-relay.js";

const OFFLINE = "The computer is offline, or the relay cannot be reached.";
const IN_TIME = "The computer did not answer in time.";
const UNEXPECTED = "Unexpected message from the relay.";
const INVALID = "Invalid relay address.";

const silence: Answer = { t: "silence" };
const ready = (conn: string): string => JSON.stringify({ t: "ready", conn });
const readyFrame = (conn: string): Answer => ({ t: "text", text: ready(conn) });

/** A socket the page made, as the stand-in for the browser's saw it. */
interface Made {
  url: string;
  protocols: string | string[] | undefined;
  /** Settles after the socket's close event and the page's own handler of it. */
  closed: Promise<void>;
  ws: WebSocket;
}

let made: Made[] = [];
let relays: TestRelay[] = [];
/** Sockets to addresses under this one cannot be made, as a browser refuses some. */
let unmakeable = "";

beforeEach(() => {
  vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout"] });
  made = [];
  unmakeable = "";
  const Page = globalThis.WebSocket;
  vi.stubGlobal(
    "WebSocket",
    class extends Page {
      constructor(url: string | URL, protocols?: string | string[]) {
        if (unmakeable && String(url).startsWith(unmakeable)) throw new SyntaxError("the socket cannot be made");
        super(url, protocols);
        // Added before the page's handlers, so it runs first on close.
        const closed = new Promise<void>((resolve) => this.addEventListener("close", () => resolve()));
        made.push({ url: String(url), protocols, closed, ws: this });
      }
    },
  );
  vi.stubGlobal("location", { protocol: "http:", hostname: "localhost" });
});

afterEach(async () => {
  vi.useRealTimers();
  vi.unstubAllGlobals();
  for (const { ws } of made) ws.close();
  await Promise.all(relays.map((r) => r.stop()));
  relays = [];
});

async function startRelays(...answers: Answer[]): Promise<TestRelay[]> {
  const started = await Promise.all(answers.map((a) => TestRelay.start(a)));
  relays.push(...started);
  return started;
}

/** An address where nothing listens: a relay started and stopped. */
async function deadRelay(): Promise<string> {
  const relay = await TestRelay.start();
  await relay.stop();
  return relay.url;
}

/** A relay that answers so, or one that cannot be reached at all. */
type Fault = Answer | "nothing listening" | "unmakeable";

async function faulty(fault: Fault): Promise<string> {
  if (fault === "nothing listening") return deadRelay();
  if (fault !== "unmakeable") return (await startRelays(fault))[0]!.url;
  unmakeable = await deadRelay();
  return unmakeable;
}

function profile(relay: string, others?: string[], fields: Partial<RelayProfile> = {}): RelayProfile {
  return { relay, ...(others ? { relays: others } : {}), hostId: "host-1", dialToken: "tok", hostKey: "", deviceKey: "", ...fields };
}

/** The race's outcome, with whether it has settled yet; never an unhandled rejection. */
function watch(race: Promise<WonRelay>): { settled: () => boolean; result: Promise<WonRelay | Error> } {
  let settled = false;
  const result = race.then(
    (won) => ((settled = true), won),
    (error: unknown) => ((settled = true), error as Error),
  );
  return { settled: () => settled, result };
}

async function won(result: Promise<WonRelay | Error>): Promise<WonRelay> {
  const outcome = await result;
  if (outcome instanceof Error) throw outcome;
  return outcome;
}

async function failure(result: Promise<WonRelay | Error>): Promise<ConnectError> {
  const outcome = await result;
  expect(outcome).toBeInstanceOf(ConnectError);
  return outcome as ConnectError;
}

/**
 * The timers still pending once every closing socket has closed on both
 * sides: ws keeps one per closing socket, and those are fake too.
 */
async function timersLeft(): Promise<number> {
  await Promise.all(made.filter((m) => m.ws.readyState !== WebSocket.OPEN).map((m) => m.closed));
  await Promise.all(relays.map((r) => r.quiet()));
  return vi.getTimerCount();
}

const madeTo = (relay: TestRelay): Made[] => made.filter((m) => m.url.startsWith(`${relay.url}/`));

describe("checkRelayUrl", () => {
  const cases: Array<[unknown, boolean, string | undefined]> = [
    ["wss://relay.example.com", false, "wss://relay.example.com"],
    ["WSS://Relay.Example.COM/", false, "wss://relay.example.com"],
    ["wss://relay.example.com:443/", false, "wss://relay.example.com"],
    ["wss://relay.example.com:8443/base///", false, "wss://relay.example.com:8443/base"],
    ["wss://relay.example.com/a/../b/", false, "wss://relay.example.com/b"],
    ["wss://relay.example.com", true, "wss://relay.example.com"],
    ["ws://localhost:8080", true, "ws://localhost:8080"],
    ["ws://LOCALHOST:8080/", true, "ws://localhost:8080"],
    ["ws://127.0.0.1:80//", true, "ws://127.0.0.1"],
    ["ws://[::1]:8080/relay", true, "ws://[::1]:8080/relay"],
    ["ws://localhost:8080", false, undefined],
    ["ws://relay.example.com", true, undefined],
    ["ws://10.0.0.1:8080", true, undefined],
    ["ws://localhost.example.com", true, undefined],
    ["wss://user@relay.example.com", false, undefined],
    ["ws://user@localhost:8080", true, undefined],
    ["wss://relay.example.com?host=x", false, undefined],
    ["wss://relay.example.com/a?x", false, undefined],
    ["wss://relay.example.com#x", false, undefined],
    ["wss://relay.example.com/a#x", false, undefined],
    ["wss://relay.example.com\\a", false, undefined],
    ["wss://relay.example.com/a\\b", false, undefined],
    ["wss://relay .example.com", false, undefined],
    ["wss://relay.example.com/a b", false, undefined],
    ["wss://relay.example.com/a\tb", false, undefined],
    [" wss://relay.example.com", false, undefined],
    ["wss://relay.example.com\n", false, undefined],
    ["https://relay.example.com", false, undefined],
    ["wss:relay.example.com", false, undefined],
    ["wss://", false, undefined],
    ["wss://relay.example.com:99999", false, undefined],
    ["", false, undefined],
    [42, true, undefined],
    [undefined, true, undefined],
  ];
  it.each(cases)("%j with plain ws: %s gives %j", (value, plain, expected) => {
    expect(checkRelayUrl(value, plain)).toBe(expected);
  });
});

describe("the local test page", () => {
  const cases: Array<[string, { protocol: string; hostname: string } | undefined, boolean]> = [
    ["http://localhost", { protocol: "http:", hostname: "localhost" }, true],
    ["http://127.0.0.1", { protocol: "http:", hostname: "127.0.0.1" }, true],
    ["http://[::1]", { protocol: "http:", hostname: "[::1]" }, true],
    ["https://localhost", { protocol: "https:", hostname: "localhost" }, false],
    ["http://example.com", { protocol: "http:", hostname: "example.com" }, false],
    ["http://127.0.0.2", { protocol: "http:", hostname: "127.0.0.2" }, false],
    ["file:", { protocol: "file:", hostname: "" }, false],
    ["no page at all", undefined, false],
  ];
  it.each(cases)("%s: %s", (_name, place, local) => {
    vi.stubGlobal("location", place);
    expect(isLocalTestPage()).toBe(local);
  });
});

describe("an address or token that cannot be dialled", () => {
  // The relay's own address is filled in for "<relay>".
  const cases: Array<[string, string, Partial<RelayProfile>, { protocol: string; hostname: string } | undefined]> = [
    ["a plain ws: primary on an https: page", "<relay>", {}, { protocol: "https:", hostname: "localhost" }],
    ["a plain ws: primary on a page from elsewhere", "<relay>", {}, { protocol: "http:", hostname: "example.com" }],
    ["a plain ws: primary with no page", "<relay>", {}, undefined],
    ["a primary with a user", "ws://u@127.0.0.1:1", {}, { protocol: "http:", hostname: "localhost" }],
    ["an empty primary", "", {}, { protocol: "http:", hostname: "localhost" }],
    ["a token with a blank", "<relay>", { dialToken: "to ken" }, { protocol: "http:", hostname: "localhost" }],
    ["a token with a comma", "<relay>", { dialToken: "tok,corvanel.token.other" }, { protocol: "http:", hostname: "localhost" }],
    ["a token with a line feed", "<relay>", { dialToken: "tok\n" }, { protocol: "http:", hostname: "localhost" }],
    ["a token with a slash", "<relay>", { dialToken: "to/ken" }, { protocol: "http:", hostname: "localhost" }],
    ["a token with a non-ASCII letter", "<relay>", { dialToken: "tök" }, { protocol: "http:", hostname: "localhost" }],
  ];
  it.each(cases)("%s fails at once and makes no socket", async (_name, primary, fields, place) => {
    const [relay] = await startRelays(readyFrame("c1"));
    vi.stubGlobal("location", place);
    const outcome = watch(raceRelays(profile(primary.replace("<relay>", relay!.url), [relay!.url], fields), openBrowserSocket));
    expect(made).toEqual([]);
    expect(await timersLeft()).toBe(0);
    const error = await failure(outcome.result);
    expect(error.message).toBe(INVALID);
    expect(error.invalidAddress).toBe(true);
    expect(error.rejected).toBe(false);
  });

  it("fails the same through the dial, before any socket", async () => {
    const [relay] = await startRelays(readyFrame("c1"));
    const error = await LinkSession.dial(profile(relay!.url, [], { dialToken: "a b" }), openBrowserSocket).catch((e: unknown) => e);
    expect(error).toBeInstanceOf(ConnectError);
    expect((error as ConnectError).message).toBe(INVALID);
    expect((error as ConnectError).invalidAddress).toBe(true);
    expect(made).toEqual([]);
  });
});

describe("a wss: primary", () => {
  it.each([
    ["an https: page", { protocol: "https:", hostname: "example.com" }],
    ["a local test page", { protocol: "http:", hostname: "localhost" }],
    ["no page at all", undefined],
  ])("is dialled from %s", async (_name, place) => {
    vi.stubGlobal("location", place);
    const primary = (await deadRelay()).replace("ws:", "wss:");
    const error = await failure(watch(raceRelays(profile(primary), openBrowserSocket)).result);
    expect(error).toMatchObject({ message: OFFLINE, invalidAddress: false });
    expect(made.map((m) => m.url)).toEqual([`${primary}/v1/dial?host=host-1`]);
  });
});

describe("what a dial asks for", () => {
  const cases: Array<[string, string, string, string]> = [
    ["the relay's root", "", "host-1", "/v1/dial?host=host-1"],
    ["a trailing slash", "/", "team.a b/c?d&e#f", "/v1/dial?host=team.a%20b%2Fc%3Fd%26e%23f"],
    ["a path with trailing slashes", "/base//", "é+%", "/base/v1/dial?host=%C3%A9%2B%25"],
  ];
  it.each(cases)("%s: %s with host %s asks for %s", async (_name, suffix, hostId, path) => {
    const [relay] = await startRelays(readyFrame("c1"));
    const token = "Az09-._~!#$%&'*+^`|";
    const outcome = watch(raceRelays(profile(relay!.url + suffix, [], { hostId, dialToken: token }), openBrowserSocket));
    const winner = await won(outcome.result);
    expect(winner.conn).toBe("c1");
    expect(relay!.dials).toEqual([{ url: path, protocols: [`corvanel.token.${token}`] }]);
    expect(made.map((m) => [m.url, m.protocols])).toEqual([[relay!.url + path, [`corvanel.token.${token}`]]]);
  });
});

describe("one relay", () => {
  // Other relays that fail the check or equal the primary leave it alone.
  const cases: Array<[string, (primary: string) => string[] | undefined]> = [
    ["no other relays", () => undefined],
    ["an empty list", () => []],
    ["the primary again", (p) => [p]],
    ["the primary with trailing slashes", (p) => [`${p}/`, `${p}///`]],
    ["the primary in capitals", (p) => [p.toUpperCase()]],
    ["a plain ws: relay elsewhere", () => ["ws://10.0.0.1:1"]],
    ["relays with a user, a query, a fragment", (p) => [p.replace("//", "//u@"), `${p}/?x`, `${p}#x`]],
  ];
  it.each(cases)("%s: dials one socket and starts no timer but its own", async (_name, others) => {
    const [relay] = await startRelays(readyFrame("c1"));
    const outcome = watch(raceRelays(profile(relay!.url, others(relay!.url)), openBrowserSocket));
    expect(made).toHaveLength(1);
    expect(vi.getTimerCount()).toBe(1);
    const winner = await won(outcome.result);
    expect(winner).toMatchObject({ conn: "c1", relay: relay!.url });
    expect(await timersLeft()).toBe(0);
    await vi.advanceTimersByTimeAsync(SPREAD_MS + ATTEMPT_LIMIT_MS);
    expect(made).toHaveLength(1);
    expect(winner.ws.readyState).toBe(WebSocket.OPEN);
  });

  const failures: Array<[string, Fault]> = [
    ["a socket that cannot be made", "unmakeable"],
    ["nothing listening", "nothing listening"],
    ["the relay refuses the upgrade", { t: "refuse" }],
    ["the relay selects no subprotocol", { t: "no-protocol" }],
    ["the relay closes", { t: "close" }],
  ];
  it.each(failures)("%s: the computer is offline", async (_name, answer) => {
    const url = await faulty(answer);
    const error = await failure(watch(raceRelays(profile(url), openBrowserSocket)).result);
    expect(error.message).toBe(OFFLINE);
    expect(error.invalidAddress).toBe(false);
    expect(await timersLeft()).toBe(0);
  });

  it("a silent relay has 15 s, then the computer did not answer in time", async () => {
    const [relay] = await startRelays(silence);
    const outcome = watch(raceRelays(profile(relay!.url), openBrowserSocket));
    await relay!.until(() => relay!.sockets.length === 1);
    await vi.advanceTimersByTimeAsync(ATTEMPT_LIMIT_MS - 1);
    expect(outcome.settled()).toBe(false);
    await vi.advanceTimersByTimeAsync(1);
    expect(outcome.settled()).toBe(true);
    expect((await failure(outcome.result)).message).toBe(IN_TIME);
    await relay!.allClosed();
  });
});

describe("the relay's first frame", () => {
  const long = "a".repeat(128);
  const cases: Array<[string, Answer, string | undefined]> = [
    ["a ready", readyFrame("c1"), "c1"],
    ["a ready with other fields", { t: "text", text: '{"t":"ready","conn":"c1","at":3}' }, "c1"],
    ["every character a connection id may hold", readyFrame("Az09._~-"), "Az09._~-"],
    ["a connection id of 128 characters", readyFrame(long), long],
    ["a ready as a binary frame", { t: "binary", text: ready("c1") }, undefined],
    ["text that is not JSON", { t: "text", text: "ready" }, undefined],
    ["cut-off JSON", { t: "text", text: '{"t":"ready","conn":"c1"' }, undefined],
    ["JSON null", { t: "text", text: "null" }, undefined],
    ["a JSON array", { t: "text", text: '["ready","c1"]' }, undefined],
    ["a JSON text", { t: "text", text: '"ready"' }, undefined],
    ["an object without t", { t: "text", text: '{"conn":"c1"}' }, undefined],
    ["another t", { t: "text", text: '{"t":"wait","conn":"c1"}' }, undefined],
    ["t in capitals", { t: "text", text: '{"t":"READY","conn":"c1"}' }, undefined],
    ["a ready without conn", { t: "text", text: '{"t":"ready"}' }, undefined],
    ["a numeric conn", { t: "text", text: '{"t":"ready","conn":7}' }, undefined],
    ["an empty conn", readyFrame(""), undefined],
    ["a blank conn", readyFrame(" "), undefined],
    ["a conn holding a blank", readyFrame("c 1"), undefined],
    ["a conn ending in a line feed", readyFrame("c1\n"), undefined],
    ["a conn with a slash", readyFrame("c/1"), undefined],
    ["a conn with a colon", readyFrame("c:1"), undefined],
    ["a conn with a non-ASCII letter", readyFrame("cé"), undefined],
    ["a connection id of 129 characters", readyFrame(`${long}a`), undefined],
  ];
  it.each(cases)("%s", async (_name, answer, conn) => {
    const [relay] = await startRelays(answer);
    const outcome = await watch(raceRelays(profile(relay!.url), openBrowserSocket)).result;
    expect(await timersLeft()).toBe(0);
    if (conn === undefined) {
      expect(outcome).toBeInstanceOf(ConnectError);
      expect((outcome as ConnectError).message).toBe(UNEXPECTED);
      await relay!.allClosed();
    } else {
      expect(outcome).toMatchObject({ conn, relay: relay!.url });
    }
  });
});

describe("three relays", () => {
  // All three stay silent until every one is dialled; then one says ready.
  it.each([
    ["the second relay", 1],
    ["the third relay", 2],
    ["the primary, after the others joined", 0],
  ])("the others join at 700 ms and %s wins with the first ready", async (_name, winner) => {
    const all = await startRelays(silence, silence, silence);
    const [primary, ...others] = all as [TestRelay, TestRelay, TestRelay];
    const outcome = watch(raceRelays(profile(primary.url, [others[0].url, `${others[0].url}/`, others[1].url]), openBrowserSocket));
    expect(made).toHaveLength(1);
    expect(vi.getTimerCount()).toBe(2);
    await primary.until(() => primary.sockets.length === 1);
    await vi.advanceTimersByTimeAsync(SPREAD_MS - 1);
    expect(made).toHaveLength(1);
    await vi.advanceTimersByTimeAsync(1);
    expect(made.map((m) => m.url.slice(0, m.url.indexOf("/v1/")))).toEqual(all.map((r) => r.url));
    for (const relay of others) await relay.until(() => relay.sockets.length === 1);

    all[winner]!.sendAll(ready(`c${winner}`));
    const result = await won(outcome.result);
    expect(result).toMatchObject({ conn: `c${winner}`, relay: all[winner]!.url });
    expect(await timersLeft()).toBe(0);
    const losers = all.filter((_r, i) => i !== winner);
    await Promise.all(losers.map((r) => r.allClosed()));
    expect(losers.map((r) => [r.sockets.length, r.closedCount])).toEqual([
      [1, 1],
      [1, 1],
    ]);
    expect(all[winner]!.closedCount).toBe(0);
    expect(result.ws.readyState).toBe(WebSocket.OPEN);
  });

  it("a primary that answers within 700 ms leaves the others undialled", async () => {
    const [primary, second, third] = (await startRelays(readyFrame("c0"), readyFrame("c1"), readyFrame("c2"))) as [TestRelay, TestRelay, TestRelay];
    const result = await won(watch(raceRelays(profile(primary.url, [second.url, third.url]), openBrowserSocket)).result);
    expect(result).toMatchObject({ conn: "c0", relay: primary.url });
    expect(await timersLeft()).toBe(0);
    await vi.advanceTimersByTimeAsync(SPREAD_MS + ATTEMPT_LIMIT_MS);
    expect(made).toHaveLength(1);
    expect([second.dials, third.dials]).toEqual([[], []]);
  });

  const early: Array<[string, Fault]> = [
    ["a socket that cannot be made", "unmakeable"],
    ["nothing listening", "nothing listening"],
    ["a refused upgrade", { t: "refuse" }],
    ["a close", { t: "close" }],
    ["a frame that is not ready", { t: "text", text: "{}" }],
  ];
  it.each(early)("the primary's early failure (%s) starts the others at once", async (_name, answer) => {
    const [second, third] = (await startRelays(readyFrame("c1"), silence)) as [TestRelay, TestRelay];
    const primary = await faulty(answer);
    const outcome = watch(raceRelays(profile(primary, [second.url, third.url]), openBrowserSocket));
    // No fake time passes: the others are dialled as the primary fails.
    if (answer !== "unmakeable") await made[0]!.closed;
    expect(made.map((m) => m.url.slice(0, m.url.indexOf("/v1/")))).toEqual([...(answer === "unmakeable" ? [] : [primary]), second.url, third.url]);
    const result = await won(outcome.result);
    expect(result).toMatchObject({ conn: "c1", relay: second.url });
    expect(await timersLeft()).toBe(0);
    await third.until(() => third.dials.length === 1);
    await third.allClosed();
  });

  it("a plain ws: relay beside a wss: primary is never dialled", async () => {
    const [plain] = await startRelays(readyFrame("c1"));
    const primary = (await deadRelay()).replace("ws:", "wss:");
    const error = await failure(watch(raceRelays(profile(primary, [plain!.url]), openBrowserSocket)).result);
    expect(error.message).toBe(OFFLINE);
    expect(made).toHaveLength(1);
    expect(plain!.dials).toEqual([]);
  });

  // Relays that fail by themselves are let finish before fake time moves on,
  // so the order of failures is the order the case sets out.
  const allFail: Array<[string, [Answer, Answer, Answer], string]> = [
    ["the primary's bad frame before the others' close and refusal", [{ t: "binary", text: ready("c0") }, { t: "close" }, { t: "refuse" }], UNEXPECTED],
    ["the primary's close before the others' bad frames", [{ t: "close" }, { t: "text", text: "{}" }, readyFrame("")], OFFLINE],
    ["a later relay's close before the primary's time runs out", [silence, { t: "close" }, silence], OFFLINE],
    ["a later relay's bad frame before the primary's time runs out", [silence, silence, { t: "text", text: "x" }], UNEXPECTED],
    ["three silent relays: the primary's time runs out first", [silence, silence, silence], IN_TIME],
  ];
  it.each(allFail)("all fail, and the first failure's error wins: %s", async (_name, answers, message) => {
    const all = await startRelays(...answers);
    const outcome = watch(
      raceRelays(
        profile(
          all[0]!.url,
          all.slice(1).map((r) => r.url),
        ),
        openBrowserSocket,
      ),
    );
    const settle = async (): Promise<void> => {
      // Until every socket made to a relay that fails by itself has closed.
      for (let count = -1; count !== made.length;) {
        count = made.length;
        await Promise.all(all.flatMap((r) => (r.answer.t === "silence" ? [] : madeTo(r).map((m) => m.closed))));
      }
      await Promise.all(all.filter((r) => r.answer.t === "silence").map((r) => r.until(() => r.sockets.length === madeTo(r).length)));
    };
    for (const step of [0, SPREAD_MS, ATTEMPT_LIMIT_MS - SPREAD_MS, SPREAD_MS - 1]) {
      await vi.advanceTimersByTimeAsync(step);
      await settle();
    }
    if (answers.some((a) => a.t === "silence")) {
      expect(outcome.settled()).toBe(false);
      await vi.advanceTimersByTimeAsync(1);
    }
    expect(outcome.settled()).toBe(true);
    const error = await failure(outcome.result);
    expect(error.message).toBe(message);
    expect(made).toHaveLength(3);
    expect(await timersLeft()).toBe(0);
    await Promise.all(all.map((r) => r.allClosed()));
  });

  it("each attempt's 15 s run from its own start", async () => {
    const all = await startRelays(silence, silence, silence);
    const outcome = watch(raceRelays(profile(all[0]!.url, [all[1]!.url, all[2]!.url]), openBrowserSocket));
    await all[0]!.until(() => all[0]!.sockets.length === 1);
    await vi.advanceTimersByTimeAsync(SPREAD_MS);
    for (const relay of all) await relay.until(() => relay.sockets.length === 1);
    await vi.advanceTimersByTimeAsync(ATTEMPT_LIMIT_MS - SPREAD_MS);
    await all[0]!.allClosed();
    expect([all[1]!.closedCount, all[2]!.closedCount]).toEqual([0, 0]);
    // The others still race: a ready from one of them wins.
    all[2]!.sendAll(ready("c2"));
    const result = await won(outcome.result);
    expect(result).toMatchObject({ conn: "c2", relay: all[2]!.url });
    await all[1]!.allClosed();
    expect(outcome.settled()).toBe(true);
  });
});

describe("the dial", () => {
  /** A relay whose second socket's dialler finds the computer behind it. */
  async function computerBehind(answer: "handshake" | "close" | "silence"): Promise<{ relays: TestRelay[]; hostKey: string; grants: string[] }> {
    const module = await linkModule();
    const host = module.newKeypair();
    const relays = await startRelays({ t: "close" }, readyFrame("conn-7"));
    const grants: string[] = [];
    relays[1]!.onMessage = (socket, hello) => {
      if (answer === "close") socket.close();
      if (answer !== "handshake") return;
      void ComputerPeer.start(unhex(host.private), "host-1", "conn-7").then((peer) => {
        grants.push(new TextDecoder().decode(peer.handshake.read(hello)));
        socket.send(peer.handshake.write(new Uint8Array()));
      });
    };
    return { relays, hostKey: host.public, grants };
  }

  const grants: Array<[string, string | undefined, Uint8Array | undefined, string]> = [
    ["no grant", undefined, undefined, ""],
    ["the profile's grant", "6869", undefined, "hi"],
    ["the profile's grant with an odd last character", "68697", undefined, "hi"],
    ["a grant given to the dial over the profile's", "6869", new TextEncoder().encode("given"), "given"],
  ];
  it.each(grants)("shakes hands over the winner with %s, and the session's relay is the winner", async (_name, grant, given, sent) => {
    const {
      relays: [first, second],
      hostKey,
      grants: got,
    } = await computerBehind("handshake");
    const module = await linkModule();
    const session = await LinkSession.dial(
      profile(first!.url, [second!.url], { hostKey, deviceKey: module.newDeviceKey(), ...(grant === undefined ? {} : { grant }) }),
      openBrowserSocket,
      given,
    );
    try {
      expect(session.relay).toBe(second!.url);
      expect(session.over).toBe(false);
      expect(got).toEqual([sent]);
    } finally {
      session.close();
    }
    await second!.allClosed();
  });

  it("a computer that closes on the hello did not accept this device", async () => {
    const {
      relays: [first, second],
      hostKey,
    } = await computerBehind("close");
    const module = await linkModule();
    const error = await LinkSession.dial(profile(first!.url, [second!.url], { hostKey, deviceKey: module.newDeviceKey() }), openBrowserSocket).catch(
      (e: unknown) => e,
    );
    expect(error).toBeInstanceOf(ConnectError);
    expect(error).toMatchObject({ message: "The computer did not accept this device.", rejected: true, invalidAddress: false });
  });

  it("a computer that stays silent after the relay's ready did not answer in time", async () => {
    const {
      relays: [first, second],
      hostKey,
    } = await computerBehind("silence");
    const module = await linkModule();
    const hello = new Promise<void>((resolve) => (second!.onMessage = () => resolve()));
    const dial = LinkSession.dial(profile(first!.url, [second!.url], { hostKey, deviceKey: module.newDeviceKey() }), openBrowserSocket).catch(
      (e: unknown) => e,
    );
    await hello;
    await vi.advanceTimersByTimeAsync(HANDSHAKE_LIMIT_MS - 1);
    let settled = false;
    void dial.then(() => (settled = true));
    await vi.advanceTimersByTimeAsync(0);
    expect(settled).toBe(false);
    await vi.advanceTimersByTimeAsync(1);
    expect(settled).toBe(true);
    expect(await dial).toMatchObject({ message: IN_TIME, rejected: false });
    await second!.allClosed();
  });
});
