// Dialling a real daemon through the relay stand-in program, as the browser
// client does: the daemon is set up with `corvaneld init --relay`, a device
// pairs with the code of `corvanel pair`, and its profile then dials.
import { afterAll, beforeAll, expect, it, vi } from "vitest";
import { WebSocket as NodeWebSocket } from "ws";

import { openBrowserSocket } from "../src/browser/socket.js";
import { ComputerClient, pairWithCode } from "../src/core/client.js";
import { Daemon } from "./support/daemon.js";
import { RelayProgram } from "./support/relay-program.js";
import { until } from "./support/until.js";

const HOST_TOKEN = "host-token-1";
const DIAL_TOKEN = "dial-token-1";
const HOST_ID = "web-test-host";

let relay: RelayProgram;
let daemon: Daemon;

beforeAll(async () => {
  // A plain ws: relay on this machine is taken only by a page served from it.
  vi.stubGlobal("location", { protocol: "http:", hostname: "localhost" });
  relay = await RelayProgram.start(HOST_TOKEN, DIAL_TOKEN);
  daemon = await Daemon.start({ init: ["--relay", relay.url, "--token", HOST_TOKEN, "--dial-token", DIAL_TOKEN, "--host-id", HOST_ID] });
  await until(async () => (await relay.state()).registrations.includes(HOST_ID), 30_000, "the daemon's registration");
});

afterAll(async () => {
  vi.unstubAllGlobals();
  await daemon?.stop();
  await relay?.quit();
});

it("pairs by code and dials the paired profile through the relay", async () => {
  const { code, ended } = await daemon.pairingCode();
  expect(code.startsWith("corvanel://pair?")).toBe(true);
  const profile = await pairWithCode(code, "web test", openBrowserSocket);
  expect(await ended).toBe(0);
  expect(profile.relays).toEqual([relay.url]);

  const client = await ComputerClient.connect(profile, openBrowserSocket);
  try {
    expect(client.session.relay).toBe(relay.url);
    expect(Array.isArray(await client.list())).toBe(true);
  } finally {
    client.close();
  }
});

it("has the dial token selected as the subprotocol, and a wrong token refused", async () => {
  const dial = (token: string): Promise<string> =>
    new Promise((resolve) => {
      const ws = new NodeWebSocket(`${relay.url}/v1/dial?host=${HOST_ID}`, [`corvanel.token.${token}`]);
      ws.on("open", () => {
        resolve(`open ${ws.protocol}`);
        ws.close();
      });
      ws.on("unexpected-response", (_request, response) => resolve(`refused ${response.statusCode}`));
      ws.on("error", () => resolve("error"));
    });
  expect(await dial(DIAL_TOKEN)).toBe(`open corvanel.token.${DIAL_TOKEN}`);
  expect(await dial("wrong")).toBe("refused 401");
});
