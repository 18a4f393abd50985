// The web preview sheet of a terminal: the web servers it listens on (or
// one address from a link), each opened in the system browser for this
// computer or in a preview window for a remote one.
import "./sheet.css";
import { type ReactNode, createContext, useContext, useEffect, useEffectEvent, useState } from "react";

import { nativeCall } from "../bridge/native.js";
import type { WebServer } from "../core/client.js";
import type { LinkClient } from "../computers/link-client.js";
import { Icon } from "../looks/icons.js";
import { text } from "../texts/texts.js";
import { type PreviewPlace, portAddress, previewAddress, previewCall, typedPort } from "../model/preview-address.js";
import { errorText } from "../core/error-text.js";

/** What the sheet shows: a terminal, and an address when a link asked for one. */
export interface PreviewAsk {
  term: string;
  url?: string;
}

/** Opens the preview sheet of a terminal; the conversation passes a link's address. */
export const PreviewOpener = createContext<(term: string, url?: string) => void>(() => {});
export const useOpenPreview = (): ((term: string, url?: string) => void) => useContext(PreviewOpener);

export interface PreviewSheetProps {
  ask: PreviewAsk;
  client: Pick<LinkClient, "ports" | "readOnly" | "teamRole"> | undefined;
  place: PreviewPlace;
  /** The computer's name and the terminal's name. */
  names: [string, string];
  close: () => void;
}

const failureOf = (error: unknown): "oldService" | "web.failed" => (/unknown op/i.test(errorText(error)) ? "oldService" : "web.failed");

export function PreviewSheet({ ask, client, place, names, close }: PreviewSheetProps): ReactNode {
  const [found, setFound] = useState<WebServer[]>();
  const [looking, setLooking] = useState(false);
  const [opening, setOpening] = useState(false);
  const [failure, setFailure] = useState<"oldService" | "web.failed">();
  const [port, setPort] = useState("");
  const blocked = !client
    ? "webOffline"
    : client.teamRole === "viewer"
      ? "teamReadOnly"
      : ask.url !== undefined && previewAddress(ask.url) === undefined
        ? "web.http"
        : undefined;

  const look = () => {
    if (!client) return;
    setLooking(true);
    setFailure(undefined);
    client.ports(ask.term).then(
      (servers) => {
        setFound(servers);
        setLooking(false);
      },
      (error: unknown) => {
        setFound([]);
        setFailure(failureOf(error));
        setLooking(false);
      },
    );
  };
  // Looked for at once for another terminal or connection, unless an address was asked.
  const lookFirst = useEffectEvent(() => {
    if (blocked === undefined && ask.url === undefined) look();
  });
  useEffect(() => lookFirst(), [client, ask.term]);

  const open = (url: string) => {
    const call = previewCall(url, place);
    setFailure(undefined);
    if ("refused" in call) return setFailure("web.failed");
    setOpening(true);
    const opened = call.cmd === "open_link" ? nativeCall(call.cmd, call.args) : nativeCall(call.cmd, call.args);
    opened.then(close, () => {
      setOpening(false);
      setFailure("web.failed");
    });
  };

  const typed = typedPort(port);
  let body: ReactNode;
  if (blocked !== undefined) {
    body = <div className="preview-notice">{text(blocked)}</div>;
  } else if (ask.url !== undefined) {
    const address = new URL(previewAddress(ask.url)!);
    body = (
      <div className="preview-address">
        <span className="mono">{`${address.origin}${address.pathname}`}</span>
        <button type="button" className="button primary" disabled={opening} onClick={() => open(ask.url!)}>
          {text("web.open")}
        </button>
      </div>
    );
  } else {
    body = (
      <>
        <div className="preview-found">
          <span className="title">{text(found ? "web.found" : "web.looking")}</span>
          <button type="button" className="button" disabled={looking || opening} onClick={look}>
            {text("web.look")}
          </button>
        </div>
        {found?.length === 0 && failure === undefined ? <div className="preview-notice">{text("web.none")}</div> : null}
        <ul className="preview-ports">
          {(found ?? []).map((server) => {
            const under = [server.title !== "" ? server.program : "", server.page ? "" : text("web.data")].filter((part) => part !== "").join(" · ");
            return (
              <li key={server.port}>
                <button type="button" className="preview-port" data-port={server.port} disabled={opening} onClick={() => open(portAddress(server.port))}>
                  <span className="what">
                    <span className="name">{server.title || server.program || text("web.data")}</span>
                    {under !== "" ? <span className="under">{under}</span> : null}
                  </span>
                  <span className="port mono">:{server.port}</span>
                </button>
              </li>
            );
          })}
        </ul>
        <form
          className="preview-typed"
          onSubmit={(event) => {
            event.preventDefault();
            if (typed !== undefined) open(typed);
          }}
        >
          <input className="mono" value={port} placeholder={text("web.port")} inputMode="numeric" onChange={(event) => setPort(event.currentTarget.value)} />
          <button type="submit" className="button" disabled={typed === undefined || opening}>
            {text("web.open")}
          </button>
        </form>
      </>
    );
  }
  return (
    <div className="sheet-backdrop" onPointerDown={(event) => event.target === event.currentTarget && close()}>
      <div className="sheet preview-sheet" role="dialog" aria-label={text("menu.preview")}>
        <div className="preview-where faint">{names.filter((name) => name !== "").join(" · ")}</div>
        <header className="sheet-head">
          <h1>{text("menu.preview")}</h1>
          <button type="button" className="tool" aria-label={text("close")} title={text("close")} onClick={close}>
            <Icon name="x" />
          </button>
        </header>
        {body}
        {failure !== undefined && blocked === undefined ? <div className="why">{text(failure)}</div> : null}
      </div>
    </div>
  );
}
