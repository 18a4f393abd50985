// A terminal pane: the emulator made the first time the pane is visible,
// fitted to its box (a resize goes out 60 ms after the last change), fed
// through the paced writer and acknowledged after drawing, keys and the
// clipboard turned, and the notices of a terminal that opens, went, ended,
// or is shown at another screen's size.
import "./term-pane.css";
import type { FitAddon } from "@xterm/addon-fit";
import type { Terminal } from "@xterm/xterm";
import { type ReactNode, useEffect, useEffectEvent, useRef, useState } from "react";

import type { TermHandle } from "../core/streams.js";
import type { DeskRow } from "../model/cache.js";
import type { LinkClient } from "../computers/link-client.js";
import { onLook, terminalColours, textSize } from "../looks/themes.js";
import { text } from "../texts/texts.js";
import { PacedWriter, ReplayReset } from "./paced-writer.js";
import { osc52Text, turnKey } from "./term-keys.js";
import { loadWidths } from "./wide-emoji.js";
import { errorText } from "../core/error-text.js";

export const RESIZE_AFTER_MS = 60;
export const REOPEN_AFTER_MS = 700;
const FONT = '"JetBrains Mono", Menlo, "PingFang SC", Consolas, "Microsoft YaHei", monospace';
const RESET = "\x1bc\x1b[3J";
const mac = typeof navigator !== "undefined" && /Mac/.test(navigator.platform);

interface Size {
  cols: number;
  rows: number;
}

interface Emulator {
  term: Terminal;
  fit: FitAddon;
}

async function makeEmulator(host: HTMLElement): Promise<Emulator> {
  const fonts = typeof document.fonts === "undefined" ? [] : [`13px ${FONT}`, `bold 13px ${FONT}`].map((font) => document.fonts.load(font).catch(() => []));
  const [xterm, fitting, graphemes] = await Promise.all([
    import("@xterm/xterm"),
    import("@xterm/addon-fit"),
    import("@xterm/addon-unicode-graphemes"),
    import("@xterm/xterm/css/xterm.css"),
    ...fonts,
  ]);
  const term = new xterm.Terminal({
    fontSize: textSize(),
    fontFamily: FONT,
    lineHeight: 1,
    scrollback: 5000,
    theme: terminalColours(),
    cursorBlink: false,
    cursorInactiveStyle: "outline",
    macOptionClickForcesSelection: true,
    allowProposedApi: true,
  });
  const fit = new fitting.FitAddon();
  term.loadAddon(fit);
  loadWidths(term, new graphemes.UnicodeGraphemesAddon());
  const element = document.createElement("div");
  element.className = "term term-screen";
  host.append(element);
  term.open(element);
  // The size shown, for the window tests to hold against tmux's.
  const noteSize = () => (element.dataset["size"] = `${term.cols}x${term.rows}`);
  term.onResize(noteSize);
  noteSize();
  return { term, fit };
}

export interface TermPaneProps {
  term: string;
  row: DeskRow | undefined;
  client: LinkClient | undefined;
  known: boolean;
  visible: boolean;
  focused: boolean;
  focus: () => void;
  close: () => void;
}

export function TermPane({ term, row, client, known, visible, focused, focus, close }: TermPaneProps): ReactNode {
  const host = useRef<HTMLDivElement>(null);
  const [emulator, setEmulator] = useState<Emulator>();
  const [broke, setBroke] = useState("");
  const [output, setOutput] = useState(false);
  const [theirs, setTheirs] = useState<Size>();
  const [retry, setRetry] = useState(0);
  const [reviving, setReviving] = useState<"no" | "asking" | "failed">("no");
  const [reviveWhy, setReviveWhy] = useState("");
  const making = useRef(false);
  const handle = useRef<TermHandle>(undefined);
  const own = useRef<Size>(undefined);
  /** The size the stream last had from this pane: its open record's or a resize's. */
  const sent = useRef<Size>(undefined);
  const theirsNow = useRef<Size>(undefined);
  const revived = useRef(false);
  const readOnly = client?.readOnly ?? true;
  const live = row !== undefined && (row.running || row.dead);

  // Made once, the first time the pane shows.
  useEffect(() => {
    if (!visible || making.current || !host.current) return;
    making.current = true;
    let gone = false;
    makeEmulator(host.current).then(
      (made) => (gone ? made.term.dispose() : setEmulator(made)),
      (error: unknown) => !gone && setBroke(errorText(error)),
    );
    return () => {
      gone = true;
    };
  }, [visible]);
  useEffect(() => () => emulator?.term.dispose(), [emulator]);

  // Sizing: the emulator shows the other screen's size while one is in force.
  useEffect(() => {
    if (!emulator || !host.current) return;
    let timer: ReturnType<typeof setTimeout> | undefined;
    const sendSize = () => {
      const size = own.current;
      if (!size || !handle.current || (size.cols === sent.current?.cols && size.rows === sent.current.rows)) return;
      sent.current = size;
      handle.current.resize(size.cols, size.rows, false);
    };
    const fit = () => {
      const proposed = emulator.fit.proposeDimensions();
      if (!proposed || !(proposed.cols > 0) || !(proposed.rows > 0)) return;
      if (proposed.cols !== own.current?.cols || proposed.rows !== own.current?.rows) {
        own.current = { cols: proposed.cols, rows: proposed.rows };
        clearTimeout(timer);
        timer = setTimeout(sendSize, RESIZE_AFTER_MS);
      }
      const shown = theirsNow.current ?? own.current;
      if (shown.cols !== emulator.term.cols || shown.rows !== emulator.term.rows) emulator.term.resize(shown.cols, shown.rows);
    };
    const observer = new ResizeObserver(fit);
    observer.observe(host.current);
    const stopLook = onLook(() => {
      emulator.term.options.theme = terminalColours();
      emulator.term.options.fontSize = textSize();
      fit();
    });
    fit();
    return () => {
      clearTimeout(timer);
      observer.disconnect();
      stopLook();
    };
  }, [emulator, theirs]);

  // A program's copy lands on the clipboard only from the focused pane.
  const copyFromProgram = useEffectEvent((copied: string) => {
    if (focused && document.hasFocus()) navigator.clipboard.writeText(copied).catch(() => {});
  });
  // Keys, input and the clipboard.
  useEffect(() => {
    if (!emulator || !host.current) return;
    const { term: screen } = emulator;
    const send = (data: string) => handle.current?.input(data);
    screen.attachCustomKeyEventHandler((event) => {
      if (event.type !== "keydown") return true;
      const turn = turnKey(event, mac, screen.hasSelection());
      if (turn.to === "emulator") return true;
      if (turn.to === "copy") {
        const chosen = screen.getSelection();
        screen.clearSelection();
        if (chosen !== "") navigator.clipboard.writeText(chosen).catch(() => {});
      } else if (turn.to === "send") {
        send(turn.data);
      }
      if (turn.to !== "page") event.preventDefault();
      return false;
    });
    const typed = screen.onData(send);
    const raw = screen.onBinary((data) => handle.current?.input(Uint8Array.from(data, (c) => c.charCodeAt(0))));
    const osc = screen.parser.registerOscHandler(52, (data) => {
      const copied = osc52Text(data);
      if (copied !== undefined) copyFromProgram(copied);
      return true;
    });
    const element = host.current;
    const paste = (event: ClipboardEvent) => {
      event.preventDefault();
      event.stopPropagation();
      const pasted = event.clipboardData?.getData("text/plain") ?? "";
      if (pasted !== "") handle.current?.paste(pasted);
    };
    element.addEventListener("paste", paste, true);
    return () => {
      typed.dispose();
      raw.dispose();
      osc.dispose();
      element.removeEventListener("paste", paste, true);
    };
  }, [emulator]);

  useEffect(() => {
    if (emulator) emulator.term.options.disableStdin = client === undefined || readOnly;
  }, [emulator, client, readOnly]);

  useEffect(() => {
    if (!emulator) return;
    // Another pane's focus takes the keys away from this screen.
    if (focused && visible) emulator.term.focus();
    else emulator.term.blur();
  }, [emulator, focused, visible]);

  // The stream, reopened 700 ms after it ends by itself.
  useEffect(() => {
    if (!emulator || !client || !live) return;
    const screen = emulator.term;
    const writer = new PacedWriter({ write: (data, done) => screen.write(data, done) });
    const reset = new ReplayReset();
    let closing = false;
    let timer: ReturnType<typeof setTimeout> | undefined;
    const size = own.current ?? { cols: screen.cols, rows: screen.rows };
    const opened = client.openTerm(
      term,
      size.cols,
      size.rows,
      async (bytes, replay) => {
        if (reset.before(replay)) await writer.write(new TextEncoder().encode(RESET));
        await writer.write(bytes);
        setOutput(true);
      },
      (cols, rows, mine) => {
        reset.sizeNotice();
        theirsNow.current = mine ? undefined : { cols, rows };
        setTheirs(theirsNow.current);
      },
    );
    handle.current = opened;
    sent.current = size;
    opened.ended.then(
      () => !closing && (timer = setTimeout(() => setRetry((n) => n + 1), REOPEN_AFTER_MS)),
      () => !closing && (timer = setTimeout(() => setRetry((n) => n + 1), REOPEN_AFTER_MS)),
    );
    return () => {
      closing = true;
      clearTimeout(timer);
      writer.stop();
      opened.close();
      if (handle.current === opened) handle.current = undefined;
      theirsNow.current = undefined;
      setTheirs(undefined);
    };
  }, [emulator, client, live, row?.dead, term, retry]);

  const revive = () => {
    if (!client) return;
    setReviving("asking");
    const size = own.current ?? { cols: 80, rows: 24 };
    client.revive(term, size.cols, size.rows).then(
      () => setReviving("no"),
      (error: unknown) => {
        setReviving("failed");
        setReviveWhy(errorText(error));
      },
    );
  };
  // A terminal whose program is gone is revived once, while shown.
  const reviveShown = useEffectEvent(revive);
  useEffect(() => {
    if (revived.current || !visible || readOnly || !known || !row || row.running || row.dead) return;
    revived.current = true;
    reviveShown();
  }, [visible, readOnly, known, row]);

  const takeSize = () => {
    if (own.current && handle.current) {
      sent.current = own.current;
      handle.current.resize(own.current.cols, own.current.rows, true);
    }
    emulator?.term.focus();
  };

  const notice = (): ReactNode => {
    if (broke !== "") return <div className="pane-notice notice">{`${text("broke")} ${broke}`}</div>;
    if (known && !row) {
      return (
        <div className="pane-notice notice">
          {text("gone")}
          <button type="button" className="button" onClick={close}>
            {text("close")}
          </button>
        </div>
      );
    }
    if (reviving === "asking") return <div className="pane-notice notice">{text("reviving")}</div>;
    // An ended program's bar says why starting it again failed, in place of "Exited".
    if (row?.dead) {
      return (
        <div className="pane-bar notice">
          {reviving === "failed" ? <span className="mono">{reviveWhy}</span> : text("exited")}
          {readOnly ? null : (
            <button type="button" className="button" onClick={revive}>
              {text("startAgain")}
            </button>
          )}
          <button type="button" className="button" onClick={close}>
            {text("close")}
          </button>
        </div>
      );
    }
    if (reviving === "failed") {
      return (
        <div className="pane-notice notice">
          {text("reviveFailed")} <span className="mono">{reviveWhy}</span>
          <button type="button" className="button" onClick={revive}>
            {text("startAgain")}
          </button>
        </div>
      );
    }
    if (live && !output) return <div className="pane-notice notice faint">{text("opening")}</div>;
    return null;
  };

  return (
    <div
      className="term-pane"
      data-term={term}
      onMouseUp={() => {
        if (!emulator?.term.hasSelection()) focus();
      }}
    >
      <div className="term-host" ref={host} />
      {theirs ? (
        <div className="size-chip">
          {text("theirSize")}
          <button type="button" className="button" onClick={takeSize}>
            {text("takeSize")}
          </button>
        </div>
      ) : null}
      {notice()}
    </div>
  );
}
