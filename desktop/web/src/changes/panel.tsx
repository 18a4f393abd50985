// The desk's right panel: the git changes in the folder of the focused
// pane's terminal (files with their counts, each file's diff), a file's
// text, and a file the conversation asked to show.
import "./panel.css";
import { type ReactNode, useEffect, useState } from "react";

import type { FilePage } from "../core/client.js";
import type { DeskOp } from "../model/layout.js";
import { useResizeHandle } from "../kit/resize-handle.js";
import { lastPart } from "../model/terminal-list.js";
import type { LinkClient } from "../computers/link-client.js";
import { Icon } from "../looks/icons.js";
import { text, textName, textWith } from "../texts/texts.js";
import type { ViewRecord } from "../view/view.js";
import { type Changes, type TextPage, joinFiles, joinText, readChanges, readDiff } from "./answers.js";
import { Highlighted } from "./highlight.js";
import { codeBlock, countsText, diffLines, languageOf, listError, nameAndFolder, readCodeBlock, showPlain, sizeText, statusLetter, totals } from "./shown.js";
import { usePaged } from "./use-paged.js";

export type PanelClient = Pick<LinkClient, "changes" | "diff" | "file" | "teamRole">;

export interface ChangesPanelProps {
  view: ViewRecord;
  run: (op: DeskOp) => void;
  /** The focused pane's terminal when it is running or dead. */
  term: string | undefined;
  clientOf: (term: string) => PanelClient | undefined;
}

// One number per client, so a reader starts over on another connection.
const clientIds = new WeakMap<object, number>();
let clientsSeen = 0;
const idOf = (client: object | undefined): number => {
  if (!client) return 0;
  if (!clientIds.has(client)) clientIds.set(client, ++clientsSeen);
  return clientIds.get(client)!;
};

function CloseButton({ run }: { run: ChangesPanelProps["run"] }): ReactNode {
  const label = `${text("close")} (⇧⌘B)`;
  return (
    <button type="button" className="tool" aria-label={label} title={label} onClick={() => run({ op: "toggleRight" })}>
      <Icon name="x" size={12} />
    </button>
  );
}

function MoreButton({ busy, label, more }: { busy: boolean; label: "changesPage.files" | "changesPage.text"; more: () => void }): ReactNode {
  return (
    <button type="button" className="button more" disabled={busy} onClick={more}>
      {busy ? "…" : text(label)}
    </button>
  );
}

function Diff({ term, client, path }: { term: string; client: PanelClient; path: string }): ReactNode {
  const { reader, more } = usePaged<TextPage>(`${idOf(client)} ${term} ${path}`, (cursor) => client.diff(term, path, cursor).then(readDiff), joinText, true);
  const { data } = reader;
  return (
    <div className="diff mono">
      {reader.error !== "" ? <div className="why">{reader.error}</div> : null}
      {data
        ? diffLines(data.text).map((line, i) => (
            <div key={i} className={`diff-line ${line.kind}`}>
              {line.text}
            </div>
          ))
        : null}
      {data?.cut && data.nextPage === undefined ? <div className="faint">{text("cut")}</div> : null}
      {data?.nextPage !== undefined || reader.retry !== undefined ? <MoreButton busy={reader.busy} label="changesPage.text" more={more} /> : null}
    </div>
  );
}

function ChangesList({
  term,
  client,
  run,
  open,
}: {
  term: string | undefined;
  client: PanelClient | undefined;
  run: ChangesPanelProps["run"];
  open: (path: string) => void;
}): ReactNode {
  const readable = term !== undefined && client !== undefined;
  const { reader, more } = usePaged<Changes>(
    `${idOf(client)} ${term ?? ""}`,
    readable ? (cursor) => client.changes(term, cursor).then(readChanges) : undefined,
    joinFiles,
    true,
  );
  const [expanded, setExpanded] = useState<string>();
  const { data, error } = reader;
  const sum = data ? totals(data) : undefined;
  return (
    <>
      <header className="panel-head">
        <span className="title">{text("changes")}</span>
        {data ? <span className="branch mono">{data.branch || lastPart(data.root)}</span> : null}
        {sum !== undefined ? <span className="counts mono">{sum}</span> : null}
        <CloseButton run={run} />
      </header>
      <div className="panel-body">
        {!readable ? <div className="panel-notice">{text("noTerm")}</div> : null}
        {readable && error !== "" ? <div className="panel-notice why">{listError(error) ? text("noRepo") : error}</div> : null}
        {data?.more && data.nextPage === undefined ? <div className="panel-notice">{text("changesPartial", data.files.length)}</div> : null}
        {data && data.files.length === 0 && !data.more ? <div className="panel-notice">{text("noChanges")}</div> : null}
        {data ? (
          <ul className="change-list">
            {data.files.map((file) => {
              const { name, folder } = nameAndFolder(file.path);
              const isOpen = expanded === file.path;
              return (
                <li key={file.path} className={isOpen ? "change open" : "change"} data-path={file.path}>
                  <button type="button" className="change-row" aria-expanded={isOpen} onClick={() => setExpanded(isOpen ? undefined : file.path)}>
                    <Icon name="chevron" size={10} />
                    <span className={`letter s-${statusLetter(file.status)}`}>{statusLetter(file.status)}</span>
                    <span className="name mono">{name}</span>
                    {folder !== "" ? <span className="folder mono">{folder}</span> : null}
                    {!file.binary && file.counted ? <span className="counts mono">{countsText(file.added, file.removed)}</span> : null}
                  </button>
                  {isOpen && readable ? (
                    file.binary ? (
                      <div className="faint">{text("binary")}</div>
                    ) : (
                      <>
                        {data.root !== "" && file.status !== "D" ? (
                          <button type="button" className="button open-file" onClick={() => open(`${data.root}/${file.path}`)}>
                            {textName("openFile", name)}
                          </button>
                        ) : null}
                        <Diff term={term} client={client} path={file.path} />
                      </>
                    )
                  ) : null}
                </li>
              );
            })}
          </ul>
        ) : null}
        {data?.nextPage !== undefined || reader.retry !== undefined ? <MoreButton busy={reader.busy} label="changesPage.files" more={more} /> : null}
      </div>
    </>
  );
}

/** A file's text as a code block in its language, or plain when too big to highlight. */
function FileText({ path, body }: { path: string; body: string }): ReactNode {
  if (showPlain(body)) return <pre className="code-block plain mono">{body}</pre>;
  const block = readCodeBlock(codeBlock(body, languageOf(path)));
  return <Highlighted text={block.text} language={block.language} />;
}

function FileView({
  term,
  client,
  path,
  back,
  run,
}: {
  term: string;
  client: PanelClient;
  path: string;
  back: () => void;
  run: ChangesPanelProps["run"];
}): ReactNode {
  const { reader, more } = usePaged<FilePage>(`${idOf(client)} ${term} ${path}`, (cursor) => client.file(term, path, cursor), joinText, false);
  const { data, error } = reader;
  return (
    <>
      <header className="panel-head">
        <button type="button" className="button back" onClick={back}>
          {text("backToChanges")}
        </button>
        <span className="title mono" title={path}>
          {nameAndFolder(path).name}
        </span>
        <CloseButton run={run} />
      </header>
      <div className="panel-body file-body">
        {!data && error === "" ? <div className="panel-notice">{text("fileLoading")}</div> : null}
        {error !== "" ? <div className="panel-notice why">{error}</div> : null}
        {data?.binary ? <div className="panel-notice">{text("binary")}</div> : null}
        {data && !data.binary ? <FileText path={path} body={data.text} /> : null}
        {data?.cut && data.nextPage === undefined ? <div className="faint">{textWith("fileCut", { size: sizeText(data.size) })}</div> : null}
        {data?.nextPage !== undefined || reader.retry !== undefined ? <MoreButton busy={reader.busy} label="changesPage.text" more={more} /> : null}
      </div>
    </>
  );
}

export function ChangesPanel({ view, run, term, clientOf }: ChangesPanelProps): ReactNode {
  const [opened, setOpened] = useState<string>();
  const client = term !== undefined ? clientOf(term) : undefined;
  const asked = view.right.file;
  const askedClient = asked ? clientOf(asked.term) : undefined;
  // Another terminal, connection or asked-for file closes the file opened from the list.
  const clientId = idOf(client);
  useEffect(() => setOpened(undefined), [term, clientId, asked?.term, asked?.path]);
  const edge = useResizeHandle(
    () => undefined,
    (at) => run({ op: "rightWidth", width: window.innerWidth - at.clientX }),
  );
  const viewer = (asked ? askedClient : client)?.teamRole === "viewer";
  let body: ReactNode;
  if (viewer) {
    body = (
      <>
        <header className="panel-head">
          <span className="title">{text("changes")}</span>
          <CloseButton run={run} />
        </header>
        <div className="panel-notice">{text("teamReadOnly")}</div>
      </>
    );
  } else if (asked && askedClient) {
    body = (
      <FileView
        key={`asked ${asked.term} ${asked.path}`}
        term={asked.term}
        client={askedClient}
        path={asked.path}
        back={() => run({ op: "closeFile" })}
        run={run}
      />
    );
  } else if (opened !== undefined && term !== undefined && client) {
    body = <FileView key={`opened ${opened}`} term={term} client={client} path={opened} back={() => setOpened(undefined)} run={run} />;
  } else {
    // Keyed, so another terminal or connection closes the expanded entry.
    body = <ChangesList key={`${idOf(client)} ${term ?? ""}`} term={term} client={client} run={run} open={setOpened} />;
  }
  return (
    <aside className="changes-panel" style={{ width: view.right.width }}>
      <div className="panel-edge" {...edge} />
      {body}
    </aside>
  );
}
