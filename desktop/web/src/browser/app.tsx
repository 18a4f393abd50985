// The browser client: the vault's computer, its connection driven by the
// page-state step function, and the page the state picks.
import { useEffect, useEffectEvent, useReducer, useRef, useState } from "react";

import { ComputerClient } from "../core/client.js";
import { ConnectError } from "../core/ends.js";
import { wakeAt } from "../core/connection-keeper.js";
import type { TermRow } from "../core/records.js";
import { ListPage } from "./list-page.js";
import { initialState, step } from "./page-state.js";
import { PairPage } from "./pair-page.js";
import { type RendererName, pickRenderer } from "./renderers/handle.js";
import { fragmentCode } from "./rules.js";
import { openBrowserSocket } from "./socket.js";
import { TermPage } from "./term-page.js";
import { type Profile, Vault } from "./vault.js";
import { errorText } from "../core/error-text.js";

const now = (): number => performance.now();

/** The pairing code the address brought, taken out of the address without a history entry. */
function takeFragmentCode(): string {
  const code = fragmentCode(location.hash);
  if (code !== undefined) history.replaceState(history.state, "", location.pathname + location.search);
  return code ?? "";
}

export function App({ vault }: { vault: Vault }) {
  const [state, dispatch] = useReducer(step, initialState);
  const [client, setClient] = useState<ComputerClient>();
  const [opened, setOpened] = useState<TermRow>();
  const [renderer, setRenderer] = useState<RendererName>(() => pickRenderer(new URLSearchParams(location.search).get("r")));
  // Used once: a computer forgotten later shows an empty field again.
  const [code, setCode] = useState(takeFragmentCode);
  const held = useRef<{ generation: number; client: ComputerClient }>(undefined);
  const superseded = useEffectEvent((generation: number) => generation !== state.generation);

  useEffect(() => {
    vault.loadProfiles().then(
      (profiles) => dispatch({ t: "loaded", profiles }),
      (error: unknown) => dispatch({ t: "unreadable", error: String(error) }),
    );
    const shown = (): void => {
      if (document.visibilityState === "visible") dispatch({ t: "visible", now: now() });
    };
    document.addEventListener("visibilitychange", shown);
    return () => {
      document.removeEventListener("visibilitychange", shown);
      dispatch({ t: "leave" });
    };
  }, [vault]);

  // One dial per generation that asks for one; a late result is closed.
  useEffect(() => {
    const profile = state.profile;
    if (!state.dialing || !profile) return;
    const mine = state.generation;
    ComputerClient.connect(profile, openBrowserSocket).then(
      (connected) => {
        if (superseded(mine)) return connected.close();
        held.current = { generation: mine, client: connected };
        connected.onLost(() => {
          if (held.current?.client === connected) held.current = undefined;
          setClient((shown) => (shown === connected ? undefined : shown));
          dispatch({ t: "lost", generation: mine, now: now() });
        });
        connected.watch((rows) => dispatch({ t: "rows", generation: mine, rows }));
        setClient(connected);
        dispatch({ t: "connected", generation: mine, now: now() });
      },
      (error: unknown) => {
        const message = errorText(error);
        dispatch({ t: "failed", generation: mine, message, rejected: error instanceof ConnectError && error.rejected, now: now() });
      },
    );
  }, [state.dialing, state.generation, state.profile]);

  // A teardown or a new start closes the client of the generation before.
  useEffect(() => {
    const mine = state.generation;
    return () => {
      const before = held.current;
      if (before?.generation !== mine) return;
      held.current = undefined;
      setClient(undefined);
      before.client.close();
    };
  }, [state.generation]);

  const at = wakeAt(state);
  useEffect(() => {
    if (at === undefined) return;
    // A timer may fire a little before the clock reads its time; it is due
    // all the same, or the schedule would stall with nothing left to wake it.
    const timer = setTimeout(() => dispatch({ t: "tick", now: Math.max(now(), at) }), Math.max(0, at - now()));
    return () => clearTimeout(timer);
  }, [at]);

  useEffect(() => {
    const current = held.current;
    if (state.pings === 0 || !current) return;
    current.client.ping().then(
      (ms) => dispatch({ t: "pinged", generation: current.generation, ms }),
      // The keeper ends the connection; closing the client makes its loss
      // report come too, which then counts for nothing.
      () => {
        dispatch({ t: "pinged", generation: current.generation, ms: undefined, now: now() });
        current.client.close();
      },
    );
  }, [state.pings]);

  const pair = async (profile: Profile): Promise<void> => {
    await vault.saveProfiles([profile]);
    setCode("");
    dispatch({ t: "paired", profile });
  };
  const forget = (): void => {
    vault.saveProfiles([]).then(
      () => {
        setOpened(undefined);
        dispatch({ t: "forgotten" });
      },
      (error: unknown) => window.alert(errorText(error)),
    );
  };

  if (state.phase === "loading") return <main className="page" />;
  if (state.phase === "unpaired") return <PairPage code={code} pair={pair} />;
  if (state.phase === "connected" && client && opened) {
    return <TermPage client={client} row={opened} renderer={renderer} choose={setRenderer} back={() => setOpened(undefined)} />;
  }
  return <ListPage state={state} client={state.phase === "connected" ? client : undefined} open={setOpened} forget={forget} />;
}
