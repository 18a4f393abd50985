// The conversation's entries: user messages with the files they attached,
// the agent's Markdown, tool items with their diff, notes, runs of commands
// and the files each turn changed. Rows are memoised per item, so a page
// that changes one item draws one.
import { type ReactNode, memo, useState } from "react";

import type { ChangesRow, ChatEntry } from "../core/agent-view.js";
import type { ChatRow } from "../core/records.js";
import { type TextKey, text, textWith } from "../texts/texts.js";
import { attachments, diffLines } from "../model/conversation-view.js";
import { CopyButton } from "./copy-button.js";
import { AgentMarkdown, type OpenLink } from "./markdown.js";

export interface EntryActions {
  openLink: OpenLink;
  /** Opens a file in the changes panel, when there is one. */
  openFile?: ((path: string) => void) | undefined;
}

const lastParts = (path: string): string => path.split("/").filter(Boolean).slice(-2).join("/");

function FileButtons({ files, actions }: { files: readonly string[]; actions: EntryActions }): ReactNode {
  return (
    <div className="chat-files">
      {files.map((file) => (
        <button key={file} type="button" className="chat-file" title={file} disabled={!actions.openFile} onClick={() => actions.openFile?.(file)}>
          {lastParts(file)}
        </button>
      ))}
    </div>
  );
}

const toolDot = { running: "working", failed: "error", ok: "done", "": "idle" } as const;

function ToolBody({ body }: { body: string }): ReactNode {
  const diff = diffLines(body);
  if (!diff) return <pre className="chat-tool-text">{body}</pre>;
  return (
    <pre className="chat-tool-text diff">
      {diff.map((line, i) => (
        <div key={i} className={`diff-line ${line.mark}`}>
          {line.line === "" ? " " : line.line}
        </div>
      ))}
    </pre>
  );
}

function ToolItem({ item, found, actions }: { item: ChatRow; found: boolean; actions: EntryActions }): ReactNode {
  const [open, setOpen] = useState(false);
  const shown = open || found;
  const hasText = item.text !== "";
  return (
    <div className="chat-tool">
      <div className="chat-tool-head">
        <span className={`dot ${toolDot[item.state]}`} />
        <span className="chat-tool-title mono">{item.title || text("chatTool")}</span>
        {hasText ? (
          <button type="button" className="chat-toggle" aria-expanded={shown} onClick={() => setOpen(!shown)}>
            {shown ? "▾" : "▸"}
          </button>
        ) : null}
      </div>
      {item.files.length > 0 && (shown || !hasText) ? <FileButtons files={item.files} actions={actions} /> : null}
      {shown && hasText ? <ToolBody body={item.text} /> : null}
    </div>
  );
}

const noteKeys: Readonly<Record<string, TextKey>> = { interrupted: "chatInterrupted", "no-answer": "chatNoAnswer", login: "chatLogin" };

const Item = memo(function Item({ item, found, actions }: { item: ChatRow; found: boolean; actions: EntryActions }): ReactNode {
  switch (item.kind) {
    case "user": {
      const { names, rest } = attachments(item.text);
      return (
        <div className="chat-user">
          {names.length > 0 ? (
            <div className="chat-attached">
              {names.map((name, i) => (
                <span key={i} className="chip">
                  {name}
                </span>
              ))}
            </div>
          ) : null}
          {rest !== "" ? <div className="chat-user-text">{rest}</div> : null}
        </div>
      );
    }
    case "agent":
      return (
        <div className="chat-agent">
          <AgentMarkdown text={item.text} open={actions.openLink} />
          {item.cut ? <p className="chat-cut">{text("chatCut")}</p> : null}
          <CopyButton text={() => item.text} />
        </div>
      );
    case "tool":
      return <ToolItem item={item} found={found} actions={actions} />;
    case "note": {
      const key = noteKeys[item.code];
      return <div className="chat-note">{key ? text(key) : item.text}</div>;
    }
  }
});

function CommandGroup({ items, current, actions }: { items: ChatRow[]; current: string | undefined; actions: EntryActions }): ReactNode {
  const [open, setOpen] = useState(false);
  const holds = items.some((item) => item.id === current);
  const shown = open || holds;
  return (
    <div className="chat-group">
      <button type="button" className="chat-group-head" aria-expanded={shown} onClick={() => setOpen(!shown)}>
        {textWith("controlsCommands", { n: items.length })}
      </button>
      {shown
        ? items.map((item) => (
            <div key={item.id} className={item.id === current ? "chat-entry found" : "chat-entry"} data-id={item.id}>
              <Item item={item} found={item.id === current} actions={actions} />
            </div>
          ))
        : null}
    </div>
  );
}

function ChangesEntry({ entry, working, actions }: { entry: ChangesRow; working: boolean; actions: EntryActions }): ReactNode {
  const [open, setOpen] = useState(false);
  return (
    <div className="chat-changes">
      <button type="button" className="chat-group-head" aria-expanded={open} onClick={() => setOpen(!open)}>
        {textWith("controlsFiles", { n: entry.files.length })}
        {working ? (
          <>
            {" "}
            <span className="dot working" /> {text("chatWorking")}
          </>
        ) : null}
      </button>
      {open ? <FileButtons files={entry.files} actions={actions} /> : null}
    </div>
  );
}

/** The key of an entry: a run of commands by its first item. */
export const entryKey = (entry: ChatEntry): string =>
  Array.isArray(entry) ? `run:${entry[0]!.id}` : entry.kind === "changes" ? `changes:${entry.id}` : entry.id;

export function Entries({
  entries,
  current,
  turnOn,
  actions,
}: {
  entries: readonly ChatEntry[];
  current: string | undefined;
  turnOn: boolean;
  actions: EntryActions;
}): ReactNode {
  return entries.map((entry, i) => {
    const key = entryKey(entry);
    if (Array.isArray(entry)) return <CommandGroup key={key} items={entry} current={current} actions={actions} />;
    if (entry.kind === "changes")
      return <ChangesEntry key={key} entry={entry} working={entry.latest && turnOn && i === entries.length - 1} actions={actions} />;
    return (
      <div key={key} className={entry.id === current ? `chat-entry ${entry.kind} found` : `chat-entry ${entry.kind}`} data-id={entry.id}>
        <Item item={entry} found={entry.id === current} actions={actions} />
      </div>
    );
  });
}
