// @vitest-environment jsdom
// The Settings page: the update display, and its sections against a fake
// shell on fake timers (device removal, Keep Awake, the account, register
// again, the service), and the sidebar's restart chip following update events.
import { act } from "react";
import { type Root, createRoot } from "react-dom/client";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

import type { UpdateAnswer } from "../src/bridge/calls.js";
import { startWindow } from "../src/window/start.js";
import type { ComputerStatus } from "../src/core/records.js";
import { ComputersStore } from "../src/computers/computers-store.js";
import type { LocalState } from "../src/computers/local-store.js";
import { type SettingsActions, SettingsPage } from "../src/settings/settings-page.js";
import { updateDisplay } from "../src/settings/update-display.js";
import { textWith } from "../src/texts/texts.js";
import { FakeBridge, Refusal } from "./support/fake-bridge.js";
import { until } from "./support/until.js";
import { deskShell } from "./support/shell-state.js";

const shell = deskShell({ linked: true });

describe("updateDisplay", () => {
  it.each([
    ["off in the disk image", { is: "Off", why: "DiskImage" }, "Drag Corvanel into the Applications folder, then open it from there.", undefined, false],
    ["off", { is: "Off", why: "Package" }, "This copy does not look for updates.", undefined, false],
    ["idle", { is: "Idle", checked: 5 }, "Looked for once a day and fetched in the background.", "check", false],
    ["checking", { is: "Checking" }, "Looking for a newer version…", undefined, false],
    ["downloading half", { is: "Downloading", version: "0.2.0", got: 50, of: 100 }, "Downloading version 0.2.0… 50%", undefined, false],
    ["downloading 5 of 0", { is: "Downloading", version: "0.2.0", got: 5, of: 0 }, "Downloading version 0.2.0…", undefined, false],
    ["downloading more than expected", { is: "Downloading", version: "0.2.0", got: 150, of: 100 }, "Downloading version 0.2.0… 100%", undefined, false],
    ["ready", { is: "Ready", version: "0.2.0" }, "Version 0.2.0 is ready. Your terminals go on while the app restarts.", "restart", true],
    ["failed", { is: "Failed", why: "no network" }, "Could not look for updates: no network", "check", false],
    ["an unknown state", { is: "Later" }, undefined, undefined, false],
  ] as const)("%s", (_, state, line, button, chip) => {
    const display = updateDisplay(state);
    expect(display.line === undefined ? undefined : textWith(display.line, display.with).trim()).toBe(line);
    expect([display.button, display.chip]).toEqual([button, chip]);
  });
});

const status = (change: Partial<ComputerStatus> = {}): ComputerStatus => ({
  version: "0.1.4",
  relay: { configured: true, connected: true, removed: false, error: "" },
  devices: [],
  awake: "off",
  holding: false,
  ...change,
});

describe("the page", () => {
  let root: HTMLElement;
  let react: Root;
  let computers: ComputersStore;
  const actions: SettingsActions = { close: vi.fn(), openPair: vi.fn(), openFirst: vi.fn(), restart: vi.fn(), reloadShell: vi.fn(), retryLocal: vi.fn() };
  beforeEach(() => {
    vi.useFakeTimers();
    document.body.replaceChildren();
    root = document.createElement("div");
    document.body.append(root);
    react = createRoot(root);
    computers = new ComputersStore();
  });
  afterEach(() => {
    act(() => react.unmount());
    computers.end();
    vi.useRealTimers();
  });

  const base = { remote_list: () => [], remote_account: () => [], login_item: () => true, account_state: () => "a@b.c", account_check: () => null };
  const settle = async (ms = 0) => {
    await act(() => vi.advanceTimersByTimeAsync(ms));
    for (let turn = 0; turn < 5; turn++) await act(() => vi.advanceTimersByTimeAsync(1));
  };
  const q = (selector: string) => root.querySelector<HTMLElement>(selector);
  const buttons = (selector: string) => Array.from(root.querySelectorAll<HTMLButtonElement>(`${selector} button`));
  const press = (selector: string, label: string) =>
    act(async () =>
      buttons(selector)
        .find((b) => b.textContent === label)!
        .click(),
    );
  const here = (local: LocalState["local"]): SettingsProps["here"] => ({ local, running: true, client: undefined, ping: undefined });
  type SettingsProps = Parameters<typeof SettingsPage>[0];
  const draw = (props: Partial<SettingsProps> = {}) =>
    act(async () =>
      react.render(<SettingsPage shell={shell} here={here(status())} update={undefined} updateWhy="" computers={computers} actions={actions} {...props} />),
    );

  it("a device the service drops within 5 s goes without a word; one that stays says so and offers Remove again", async () => {
    const bridge = new FakeBridge({ ...base, device_remove: () => null });
    const two = status({
      devices: [
        { key: "k1", name: "Phone", until: 0, here: true },
        { key: "k2", name: "", until: 5, here: false },
      ],
    });
    await draw({ here: here(two) });
    await settle();
    expect(q(".device[data-key='k2']")?.textContent).toContain("k2");
    expect(q(".device[data-key='k2']")?.textContent).toContain("Your account");
    expect(q(".device[data-key='k2']")?.textContent).toContain("Offline");
    await press(".device[data-key='k1']", "Remove");
    expect(q(".device[data-key='k1'] .computer-sure span")?.textContent).toBe(
      "Remove Phone? It is disconnected at once, and has to be added again to connect.",
    );
    await press(".device[data-key='k1'] .computer-sure", "Remove");
    await press(".device[data-key='k2']", "Remove");
    await press(".device[data-key='k2'] .computer-sure", "Remove");
    await settle();
    expect(bridge.callsOf("device_remove")).toEqual([{ key: "k1" }, { key: "k2" }]);
    expect(buttons(".device[data-key='k1']").map((b) => b.textContent)).toEqual(["Removing…"]);
    await settle(2_000);
    await draw({ here: here(status({ devices: two.devices.slice(1) })) });
    await settle(3_000);
    expect(q(".device[data-key='k1']")).toBeNull();
    expect(q(".device[data-key='k2'] .faint:last-child")?.textContent).toBe("The service has not let it go yet. Try again.");
    expect(buttons(".device[data-key='k2']").map((b) => b.textContent)).toEqual(["Remove"]);
  });

  it("Keep Awake rejected by the service returns to the status's value and shows the error", async () => {
    const bridge = new FakeBridge({
      ...base,
      set_awake: () => {
        throw new Refusal("the service refused: not on battery");
      },
    });
    await draw({ here: here(status({ awake: "plugged", holding: true })) });
    await settle();
    const radio = (value: string) => q(`input[value=${value}]`) as HTMLInputElement;
    expect(radio("plugged").checked).toBe(true);
    expect(q(".awake")?.textContent).toContain("Keeping this computer awake right now");
    await act(async () => radio("working").click());
    await settle();
    expect(bridge.callsOf("set_awake")).toEqual([{ awake: "working" }]);
    expect(radio("plugged").checked).toBe(true);
    expect(q(".awake [role=alert]")?.textContent).toBe("the service refused: not on battery");
    await draw({ here: here(undefined) });
    expect(radio("off").disabled).toBe(true);
    expect(q(".awake")?.textContent).toContain("This can be changed while the service runs.");
  });

  it("an address whose check says signed out shows the expired sign-in and Not signed in", async () => {
    new FakeBridge({
      ...base,
      account_check: () => {
        throw new Refusal({ code: "signed_out", message: "", status: 401 });
      },
    });
    await draw();
    expect(q(".account")?.textContent).toContain("Opening…");
    await settle();
    expect(q(".account [role=alert]")?.textContent).toBe("Your sign-in has expired. Please sign in again.");
    expect(q(".account .settings-row")?.textContent).toBe("Not signed inSign in");
    await press(".account", "Sign in");
    expect(actions.openFirst).toHaveBeenCalledWith(expect.objectContaining({ first: "signIn" }));
  });

  it("asks account_state again when the shell state's address changes, and a new awake value replaces a pending choice", async () => {
    let email: string | null = null;
    const bridge = new FakeBridge({ ...base, account_state: () => email, set_awake: () => new Promise(() => {}) });
    await draw({ shell: { ...shell, signedIn: null } });
    await settle();
    expect(q(".account .settings-row")?.textContent).toBe("Not signed inSign in");
    email = "b@c.d";
    await draw({ shell: { ...shell, signedIn: "b@c.d" } });
    await settle();
    expect(bridge.callsOf("account_state")).toHaveLength(2);
    expect(q(".account .mono")?.textContent).toBe("b@c.d");
    const radio = (value: string) => q(`input[value=${value}]`) as HTMLInputElement;
    await act(async () => radio("working").click());
    expect(radio("working").checked).toBe(true);
    await draw({ shell: { ...shell, signedIn: "b@c.d" }, here: here(status({ awake: "plugged" })) });
    expect(radio("plugged").checked).toBe(true);
  });

  it("an unreachable account service shows Try again, which asks again and reloads the shell state", async () => {
    let reachable = false;
    const bridge = new FakeBridge({
      ...base,
      account_state: () => {
        if (!reachable) throw new Refusal({ code: "unreachable", message: "", status: 0 });
        return "a@b.c";
      },
    });
    await draw();
    await settle();
    expect(q(".account .settings-row")?.textContent).toBe("Could not reach the account service.Try again");
    // The shell's address stays shown while the account service is away.
    expect(q(".account .mono")?.textContent).toBe(shell.signedIn);
    reachable = true;
    await press(".account", "Try again");
    await settle();
    expect(bridge.callsOf("account_state")).toHaveLength(2);
    expect(actions.reloadShell).toHaveBeenCalled();
    expect(q(".account .mono")?.textContent).toBe("a@b.c");
  });

  it("register again after a start failure enables afresh, not linked; a team computer has no devices section", async () => {
    const bridge = new FakeBridge({
      ...base,
      reregister: () => {
        throw new Refusal({ kind: "start", why: "exit 2", log: "boom" });
      },
      enable: () => null,
    });
    await draw();
    await settle();
    expect(q(".devices h2")?.textContent).toBe("Connected devices");
    await press(".register-again", "Register Again…");
    await press(".register-again .computer-sure", "Register again");
    await settle();
    expect(q(".register-again .failure")?.textContent).toBe("The service did not startexit 2\nLog: boom");
    await press(".register-again .computer-sure", "Try again");
    await settle();
    expect(bridge.callsOf("reregister")).toHaveLength(1);
    expect(bridge.callsOf("enable")).toEqual([{ linked: false }]);
    expect(q(".register-again .computer-sure")).toBeNull();
    await draw({ shell: { ...shell, team: true } });
    await settle();
    expect(q(".devices")).toBeNull();
    expect(q(".register-again")).toBeNull();
  });

  it("the service section: an old one, Start when it is stopped, and Enable when this computer is not set up", async () => {
    const bridge = new FakeBridge({
      ...base,
      local_start: () => {
        throw new Refusal({ kind: "start", why: "no unit" });
      },
    });
    await draw({ here: here("old") });
    expect(q(".service-running")?.textContent).toBe("An older one");
    await draw({ here: { local: undefined, running: false, client: undefined, ping: undefined } });
    expect(q(".service-running")?.textContent).toBe("Not running");
    await press(".service-start", "Start");
    await settle();
    expect(bridge.callsOf("local_start")).toHaveLength(1);
    expect(q(".service-start .failure")?.textContent).toBe("The service did not startno unit");
    expect(q(".service-start button")?.textContent).toBe("Start");
    await draw({ shell: { ...shell, configured: false, service: "none", place: "diskImage" } });
    const enable = buttons(".service").find((b) => b.textContent === "Enable")!;
    expect(enable.disabled).toBe(true);
    expect(q(".service")?.textContent).toContain("Drag Corvanel into the Applications folder");
  });
});

describe("the restart chip", () => {
  let root: HTMLElement;
  afterEach(() => document.body.replaceChildren());
  it("shows exactly while the update state is Ready; a failed restart opens Settings with its reason", async () => {
    document.body.replaceChildren();
    root = document.createElement("div");
    document.body.append(root);
    const answer = (state: UpdateAnswer["state"]): UpdateAnswer => ({ state, version: "0.1.4" });
    const bridge = new FakeBridge({
      window_state: () => ({ view: null, lang: "en", pending: null }),
      shell_state: () => shell,
      update_state: () => answer({ is: "Idle" }),
      save_view: () => null,
      local_host: () => ({ running: false, hostKey: "" }),
      remote_list: () => [],
      login_item: () => false,
      account_state: () => "a@b.c",
      account_check: () => null,
      update_restart: () => {
        throw new Refusal("the new version is missing");
      },
    });
    const started = await startWindow(root);
    const chip = () => root.querySelector<HTMLButtonElement>(".restart-chip");
    await until(() => root.querySelector(".desk:not([inert])") !== null);
    expect(chip()).toBeNull();
    bridge.event("update", answer({ is: "Downloading", version: "0.2.0", got: 1, of: 2 }));
    bridge.event("update", answer({ is: "Ready", version: "0.2.0" }));
    await until(() => chip() !== null);
    await act(async () => chip()!.click());
    await until(() => root.querySelector(".settings-page .updates [role=alert]") !== null);
    expect(root.querySelector(".settings-page .updates [role=alert]")?.textContent).toBe("the new version is missing");
    expect(root.querySelector(".settings-page .update-line")?.textContent).toBe("Version 0.2.0 is ready. Your terminals go on while the app restarts.");
    // Another try clears the earlier failure before it asks.
    bridge.answers.update_restart = () => new Promise(() => {});
    const again = Array.from(root.querySelectorAll<HTMLButtonElement>(".settings-page .updates button")).find((b) => b.textContent === "Restart to Update")!;
    await act(async () => again.click());
    await until(() => bridge.callsOf("update_restart").length === 2);
    expect(root.querySelector(".settings-page .updates [role=alert]")).toBeNull();
    bridge.event("update", answer({ is: "Failed", why: "gone" }));
    await until(() => chip() === null);
    started.unmount();
  });
});
