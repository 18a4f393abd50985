// The terminal list of the one computer, filed by state.
import type { ComputerClient } from "../core/client.js";
import type { TermRow } from "../core/records.js";
import { text, textWith } from "../texts/texts.js";
import type { PageState } from "./page-state.js";
import { type Section, fileRows } from "./rules.js";
import { errorText } from "../core/error-text.js";

const headings: Record<Section, () => string> = {
  blocked: () => text("blocked"),
  done: () => text("client.done"),
  working: () => text("working"),
  idle: () => text("client.idle"),
  exited: () => text("exited"),
};

function linkState(state: PageState): string {
  if (state.phase === "connected") return state.latency === undefined ? text("client.connected") : text("client.ms", state.latency);
  return state.phase === "connecting" ? text("client.connecting") : "";
}

export function ListPage({
  state,
  client,
  open,
  forget,
}: {
  state: PageState;
  client: ComputerClient | undefined;
  open: (row: TermRow) => void;
  forget: () => void;
}) {
  const newShell = (): void => {
    client?.create("shell", "", 80, 24).catch((error: unknown) => window.alert(errorText(error)));
  };
  const failure = state.unreadable ? textWith("client.unreadable", { error: state.reason }) : state.reason;
  return (
    <main className="page list-page">
      <header className="title">
        <h1>{state.profile?.hostName ?? text("client.title")}</h1>
        <span className="link-state">{linkState(state)}</span>
      </header>
      {state.phase === "failed" && <p className="error">{failure}</p>}
      {fileRows(state.rows).map(({ section, rows }) => (
        <section key={section} data-section={section}>
          <h2>{headings[section]()}</h2>
          <div className="card">
            {rows.map((row) => (
              <div key={row.id} className={row.running ? "row open" : "row"} data-term={row.id} onClick={row.running ? () => open(row) : undefined}>
                <div className="name">
                  {row.running && <span className={`dot ${row.state}`} />} {row.name || row.agent}
                  {row.chat && <span className="tag">{row.chat}</span>}
                </div>
                <div className="second">{row.message || row.cwd}</div>
              </div>
            ))}
          </div>
        </section>
      ))}
      {client && state.rows.length === 0 && <p className="empty">{text("client.none")}</p>}
      <footer className="actions">
        {client && (
          <button type="button" onClick={newShell}>
            {text("client.newShell")}
          </button>
        )}
        {state.profile && (
          <a
            href="#"
            className="forget"
            onClick={(event) => {
              event.preventDefault();
              forget();
            }}
          >
            {text("client.forget")}
          </a>
        )}
      </footer>
    </main>
  );
}
