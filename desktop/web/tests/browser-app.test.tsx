// @vitest-environment jsdom
// The browser client's driver in jsdom, with the vault and the dial stood in:
// a retry whose timer fires while the page's clock still reads a little less
// than the retry's time dials all the same, rather than stalling.
import { act } from "react";
import { createRoot } from "react-dom/client";
import { IDBFactory } from "fake-indexeddb";
import { afterEach, expect, it, vi } from "vitest";

import { App } from "../src/browser/app.js";
import { FAILED_RETRY_MS } from "../src/browser/page-state.js";
import { type Profile, Vault } from "../src/browser/vault.js";
import { ComputerClient } from "../src/core/client.js";
import { ConnectError } from "../src/core/ends.js";

const profile: Profile = {
  relay: "wss://r.example",
  hostId: "h",
  dialToken: "t",
  hostKey: "a".repeat(64),
  deviceKey: "b".repeat(64),
  hostName: "desk",
  relays: [],
};

afterEach(() => {
  vi.useRealTimers();
  vi.restoreAllMocks();
});

it("dials again when the retry's timer fires before the clock reads its time", async () => {
  (globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;
  vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout", "performance"] });
  const started = performance.now();
  // The page's clock runs a thousandth slower than its timers.
  const clock = vi.spyOn(performance, "now").mockImplementation(() => started + (Date.now() - started) * 0.999);
  const dials = vi.spyOn(ComputerClient, "connect").mockRejectedValue(new ConnectError("The computer is offline, or the relay cannot be reached."));
  const vault = new Vault(new IDBFactory());
  vi.spyOn(vault, "loadProfiles").mockResolvedValue([profile]);

  const root = createRoot(document.body.appendChild(document.createElement("div")));
  await act(async () => root.render(<App vault={vault} />));
  expect(dials).toHaveBeenCalledTimes(1);
  expect(document.querySelector(".error")?.textContent).toBe("The computer is offline, or the relay cannot be reached.");
  await act(async () => vi.advanceTimersByTimeAsync(FAILED_RETRY_MS + 10));
  expect(dials).toHaveBeenCalledTimes(2);
  expect(clock).toHaveBeenCalled();
  await act(async () => root.unmount());
});
