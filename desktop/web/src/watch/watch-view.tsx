// The Watch tab: a live tile for every shown terminal that asks, failed,
// finished or works, each with its screen's excerpt; blocked tiles answer
// their prompt by the card's rules, finished ones can be marked seen.
import "./watch-view.css";
import { type ReactNode, useEffect, useRef, useState } from "react";

import type { ComputerClient } from "../core/client.js";
import type { DeskRow } from "../model/cache.js";
import { clock, pageHidden } from "../kit/clock.js";
import { Icon, Logo, termIcon } from "../looks/icons.js";
import { currentTheme } from "../looks/themes.js";
import { PromptText, usePromptText } from "../prompts/prompt-card.js";
import { usePrompt } from "../prompts/use-prompt.js";
import { ageText, text } from "../texts/texts.js";
import { lastPart } from "../model/terminal-list.js";
import { type Span, excerptFontSize, excerptLines } from "./sgr.js";
import { type Tile, idleRows, screenDelay, tileFlex, tileGrid } from "./watch-rules.js";

/** What the Watch view and the asking bar ask of a computer. */
export type WatchRequests = Pick<ComputerClient, "asks" | "answer" | "choose" | "screen" | "seen" | "readOnly" | "teamRole">;

export interface WatchPlace {
  client: WatchRequests | undefined;
  /** The computer's name, or "This computer". */
  name: string;
}

export interface WatchViewProps {
  /** The sidebar's shown rows. */
  rows: DeskRow[];
  known: boolean;
  place(host: string): WatchPlace;
  open(term: string): void;
  newTerminal(): void;
}

function Excerpt({ screen }: { screen: string }): ReactNode {
  const body = useRef<HTMLDivElement>(null);
  const [width, setWidth] = useState(480);
  useEffect(() => {
    const element = body.current;
    if (!element || typeof ResizeObserver === "undefined") return;
    const watcher = new ResizeObserver(() => setWidth(element.clientWidth));
    watcher.observe(element);
    return () => watcher.disconnect();
  }, []);
  const theme = currentTheme();
  const lines = excerptLines(screen, theme);
  // The bottom of a screen is where an agent asks: blank rows under it go.
  while (lines.length > 1 && lines.at(-1)!.length === 0) lines.pop();
  const span = (piece: Span, i: number) => (
    <span
      key={i}
      style={{
        color: piece.style.color,
        background: piece.style.background,
        fontWeight: piece.style.bold ? 700 : undefined,
        opacity: piece.style.dim ? 0.6 : undefined,
        fontStyle: piece.style.italic ? "italic" : undefined,
        textDecoration: piece.style.underline ? "underline" : undefined,
      }}
    >
      {piece.text}
    </span>
  );
  return (
    <div ref={body} className="tile-screen mono" style={{ fontSize: excerptFontSize(width, lines) }}>
      {lines.map((line, i) => (
        <div key={i} className="tile-line">
          {line.length === 0 ? "\u00a0" : line.map(span)}
        </div>
      ))}
    </div>
  );
}

/** The terminal's screen, read now and after each answer while the view shows. */
function useScreen(client: WatchRequests | undefined, row: DeskRow, state: Tile["state"]): string {
  const [screen, setScreen] = useState("");
  useEffect(() => {
    if (!client) return;
    let cancel = (): void => {};
    let live = true;
    const read = (): void => {
      const next = (): void => {
        if (live) cancel = clock.after(screenDelay(state), read);
      };
      if (pageHidden()) return next();
      client.screen(row.id).then((text) => {
        if (live) setScreen(text);
        next();
      }, next);
    };
    read();
    return () => {
      live = false;
      cancel();
    };
  }, [client, row.id, state, row.updatedAt]);
  return screen;
}

function BlockedFoot({ row, client, open }: { row: DeskRow; client: WatchRequests; open: () => void }): ReactNode {
  const prompt = usePrompt({ term: row.id, row, client, live: true });
  const about = prompt.told.about || row.message;
  const shown = usePromptText(about);
  const answerable = row.answerable && !client.readOnly && !(prompt.told.known && !prompt.told.all);
  return (
    <div className="tile-foot" onClick={(event) => event.stopPropagation()}>
      <PromptText about={about} all={prompt.told.all} shown={shown} />
      <div className="prompt-buttons">
        {answerable ? (
          <>
            <button type="button" className="button" disabled={prompt.busy} onClick={() => prompt.deny()}>
              {text("deny")}
            </button>
            <button type="button" className="button primary" disabled={prompt.busy} onClick={() => prompt.allow("permission", shown.place(open))}>
              {text("allow")}
            </button>
          </>
        ) : (
          <button type="button" className="button" onClick={open}>
            {text("look")}
          </button>
        )}
      </div>
      {prompt.error !== "" ? <div className="prompt-error">{prompt.error}</div> : null}
    </div>
  );
}

function WatchTile({ tile, columns, place, open }: { tile: Tile; columns: number; place: WatchPlace; open: () => void }): ReactNode {
  const { row, state } = tile;
  const { client } = place;
  const screen = useScreen(client, row, state);
  return (
    <article className={tile.wide ? "tile wide" : "tile"} data-term={row.id} data-state={state} style={{ flex: tileFlex(tile.wide, columns) }} onClick={open}>
      <header className="tile-head">
        <Icon name={termIcon(row.agent)} size={12} />
        <span className="computer">{place.name}</span>
        <span className="name mono">{row.name || row.agent}</span>
        <span className="place">{lastPart(row.folder)}</span>
        {row.updatedAt > 0 ? <span className="age">{ageText(row.updatedAt)}</span> : null}
        <span className={`dot ${state}`} title={text(state)} />
      </header>
      <Excerpt screen={screen} />
      {client?.teamRole === "viewer" ? <div className="tile-note">{text("teamReadOnly")}</div> : null}
      {state === "blocked" && client ? <BlockedFoot row={row} client={client} open={open} /> : null}
      {state === "done" || state === "error" ? (
        <div className="tile-foot" onClick={(event) => event.stopPropagation()}>
          <span className="tile-message">{row.message || text(state)}</span>
          {client && !client.readOnly ? (
            <button type="button" className="button" onClick={() => void client.seen(row.id).catch(() => {})}>
              {text("seen")}
            </button>
          ) : null}
        </div>
      ) : null}
    </article>
  );
}

export function WatchView({ rows, known, place, open, newTerminal }: WatchViewProps): ReactNode {
  const grid = tileGrid(rows);
  const idle = idleRows(rows);
  return (
    <div className="watch-area">
      {grid.tiles.length === 0 ? (
        <div className="watch-empty">
          <Logo height={40} />
          {known && rows.length === 0 ? (
            <p>
              {text("watchFresh")}{" "}
              <button type="button" className="button" onClick={newTerminal}>
                {text("newTerminal")}
              </button>
            </p>
          ) : (
            <p>{text("watchNone")}</p>
          )}
          <p className="faint">{text("watchIdle")}</p>
        </div>
      ) : (
        <div className="watch-tiles">
          {grid.tiles.map((tile) => (
            <WatchTile key={tile.row.id} tile={tile} columns={grid.columns} place={place(tile.row.host ?? "")} open={() => open(tile.row.id)} />
          ))}
        </div>
      )}
      {idle.length > 0 ? (
        <section className="watch-idle">
          <h3>{text("idle")}</h3>
          {idle.map((row) => (
            <button type="button" key={row.id} className="button" data-term={row.id} onClick={() => open(row.id)}>
              <Icon name={termIcon(row.agent)} size={12} /> {[row.name || row.agent, place(row.host ?? "").name, lastPart(row.folder)].join(" · ")}
            </button>
          ))}
        </section>
      ) : null}
    </div>
  );
}
