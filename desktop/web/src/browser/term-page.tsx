// One terminal full-screen: its renderer in the box, the numbers line, the
// extra keys and copy. The page follows the visual viewport, so an
// on-screen keyboard shrinks it rather than covering the keys.
import { useEffect, useRef, useState } from "react";

import type { ComputerClient } from "../core/client.js";
import type { TermRow } from "../core/records.js";
import type { TermHandle } from "../core/streams.js";
import { text, textWith } from "../texts/texts.js";
import { PacedWriter } from "./paced-writer.js";
import { type RendererName, loadRenderer, rendererNames } from "./renderers/handle.js";
import type { RendererHandle, Size } from "./renderers/renderer.js";
import { type Figures, FrameMeter } from "./spike.js";
import { errorText } from "../core/error-text.js";

declare global {
  interface Window {
    __spike?: Figures;
  }
}

export const extraKeys: readonly [string, string][] = [
  ["esc", "\x1b"],
  ["tab", "\t"],
  ["^C", "\x03"],
  ["↑", "\x1b[A"],
  ["↓", "\x1b[B"],
  ["←", "\x1b[D"],
  ["→", "\x1b[C"],
  ["⏎", "\r"],
];

const NUMBERS_EVERY_MS = 500;

function numbersLine(f: Figures): string {
  const line = textWith("client.numbers", {
    cols: f.cols,
    rows: f.rows,
    ready: f.readyMs === undefined ? "…" : Math.round(f.readyMs),
    kb: f.kb,
    frames: f.frames,
    worst: f.worstMs,
    over: f.over50,
  });
  return f.copied > 0 ? line + text("client.copied", f.copied) : line;
}

/** The visual viewport's height, following the on-screen keyboard. */
function useViewportHeight(): number | undefined {
  const [height, setHeight] = useState(() => window.visualViewport?.height);
  useEffect(() => {
    const viewport = window.visualViewport;
    if (!viewport) return;
    const follow = (): void => setHeight(viewport.height);
    viewport.addEventListener("resize", follow);
    return () => viewport.removeEventListener("resize", follow);
  }, []);
  return height;
}

interface Props {
  client: ComputerClient;
  row: TermRow;
  renderer: RendererName;
  choose: (name: RendererName) => void;
  back: () => void;
}

export function TermPage({ client, row, renderer, choose, back }: Props) {
  const box = useRef<HTMLDivElement>(null);
  const live = useRef<{ handle?: RendererHandle; term?: TermHandle; meter: FrameMeter }>(undefined);
  const [error, setError] = useState("");
  const [numbers, setNumbers] = useState("");
  const height = useViewportHeight();

  useEffect(() => {
    const place = box.current;
    if (!place) return;
    setError("");
    let gone = false;
    const meter = new FrameMeter();
    const view: { handle?: RendererHandle; term?: TermHandle; meter: FrameMeter } = { meter };
    live.current = view;
    const host = document.createElement("div");
    host.className = "host";
    place.append(host);
    const begun = performance.now();
    let size: Size = { cols: 0, rows: 0 };
    const record = (next: Size): boolean => {
      const changed = next.cols !== size.cols || next.rows !== size.rows;
      size = next;
      meter.cols = next.cols;
      meter.rows = next.rows;
      return changed;
    };
    let observer: ResizeObserver | undefined;
    let paced: PacedWriter | undefined;
    let replayed = false;

    loadRenderer(renderer, host, {
      input: (data) => view.term?.input(data),
      resized: (next) => {
        if (record(next)) view.term?.resize(next.cols, next.rows, false);
      },
    }).then(
      (handle) => {
        if (gone) return handle.destroy();
        view.handle = handle;
        record(handle.fit());
        const writer = new PacedWriter((bytes) => handle.write(bytes));
        paced = writer;
        const term = client.openTerm(row.id, size.cols, size.rows, (bytes, replay) => {
          meter.output(bytes.length, performance.now());
          writer.write(bytes);
          if (replay && !replayed) {
            replayed = true;
            requestAnimationFrame(() => (meter.readyMs = performance.now() - begun));
          }
        });
        view.term = term;
        void term.ended.then(
          (reason) => !gone && setError(textWith("client.ended", { reason })),
          (failure: unknown) => !gone && setError(textWith("client.ended", { reason: String(failure) })),
        );
        observer = new ResizeObserver(() => {
          if (record(handle.fit())) term.resize(size.cols, size.rows, false);
        });
        observer.observe(place);
        handle.focus();
      },
      (failure: unknown) => {
        if (!gone) setError(textWith("client.noStart", { name: renderer, error: errorText(failure) }));
      },
    );

    let frame = requestAnimationFrame(function each(at) {
      meter.frame(at);
      frame = requestAnimationFrame(each);
    });
    const show = (): void => {
      meter.lines = view.handle?.kept() ?? 0;
      meter.cursorRow = view.handle?.cursorRow() ?? 0;
      const figures = meter.figures();
      window.__spike = figures;
      setNumbers(numbersLine(figures));
    };
    show();
    const shower = setInterval(show, NUMBERS_EVERY_MS);

    return () => {
      gone = true;
      clearInterval(shower);
      cancelAnimationFrame(frame);
      observer?.disconnect();
      paced?.close();
      view.term?.close();
      view.handle?.destroy();
      host.remove();
      if (live.current === view) live.current = undefined;
    };
  }, [client, row.id, renderer]);

  const send = (bytes: string): void => live.current?.term?.input(bytes);
  const copy = (): void => {
    const view = live.current;
    const selected = view?.handle?.selection() ?? "";
    if (!view || selected === "") return;
    navigator.clipboard.writeText(selected).catch(() => {});
    view.meter.copied = selected.length;
  };
  // Focusing the renderer's input field would drop a selection just made by dragging.
  const focusUnlessSelecting = (): void => {
    const handle = live.current?.handle;
    if (handle && handle.selection() === "") handle.focus();
  };
  // Pressing a key must not take the focus from the terminal.
  const keep = (event: React.MouseEvent): void => event.preventDefault();

  return (
    <div className="terminal-page" style={height === undefined ? undefined : { height }}>
      <div className="bar">
        <button type="button" className="plain" aria-label={text("client.back")} onClick={back}>
          ‹
        </button>
        <span className="term-name">{row.name || row.agent}</span>
        <select aria-label={text("client.renderer")} value={renderer} onChange={(event) => choose(event.target.value as RendererName)}>
          {rendererNames.map((name) => (
            <option key={name} value={name}>
              {name}
            </option>
          ))}
        </select>
      </div>
      <div className="numbers">{numbers}</div>
      {error && <div className="error">{error}</div>}
      <div className="screen" ref={box} onClick={focusUnlessSelecting} />
      <div className="keys">
        {extraKeys.map(([label, bytes]) => (
          <button key={label} type="button" className="plain" onMouseDown={keep} onClick={() => send(bytes)}>
            {label}
          </button>
        ))}
        <button type="button" className="plain" onMouseDown={keep} onClick={copy}>
          {text("client.copy")}
        </button>
      </div>
    </div>
  );
}
