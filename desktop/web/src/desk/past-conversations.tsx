// The launcher's "go on" column: the computer's past conversations page by
// page, searchable, each one resumed by a press.
import { type ReactNode, useEffect, useEffectEvent, useState } from "react";

import { productName } from "../core/agent-view.js";
import type { LinkClient } from "../computers/link-client.js";
import { Icon, termIcon } from "../looks/icons.js";
import { ageText, text } from "../texts/texts.js";
import { type PastConversation, filterPast, mergePast } from "./launch-rules.js";
import { shortenPath } from "../model/terminal-list.js";

interface Pages {
  entries: PastConversation[];
  next?: string;
  limited: boolean;
  loading: boolean;
  failed: boolean;
}

const FIRST: Pages = { entries: [], limited: false, loading: true, failed: false };

export function PastConversations({ client, busy, resume }: { client: LinkClient; busy: boolean; resume: (entry: PastConversation) => void }): ReactNode {
  const [pages, setPages] = useState<Pages>(FIRST);
  const [search, setSearch] = useState("");
  const fetchPage = (cursor: string, kept: PastConversation[], live: () => boolean) => {
    setPages((now) => ({ ...now, loading: true, failed: false }));
    client.conversationsPage(cursor).then(
      (page) => {
        if (!live()) return;
        const merged = mergePast(kept, page.items);
        setPages(
          page.next === undefined
            ? { entries: merged, limited: page.limited, loading: false, failed: false }
            : { entries: merged, next: page.next, limited: page.limited, loading: false, failed: false },
        );
      },
      () => live() && setPages((now) => ({ ...now, loading: false, failed: true })),
    );
  };
  // The first page once per client.
  const fetchFirst = useEffectEvent((live: () => boolean) => fetchPage("", [], live));
  useEffect(() => {
    let live = true;
    setPages(FIRST);
    fetchFirst(() => live);
    return () => {
      live = false;
    };
  }, [client]);
  const shown = filterPast(pages.entries, search);
  // After a failure the more button tries the same page again.
  const more = pages.failed || pages.next !== undefined;
  return (
    <section className="launcher-past">
      <h3>{text("goOn")}</h3>
      {pages.entries.length > 0 ? (
        <input
          className="past-search"
          type="search"
          placeholder={text("searchConversations")}
          value={search}
          onChange={(event) => setSearch(event.currentTarget.value)}
        />
      ) : null}
      <div className="past-list">
        {shown.map((entry) => (
          <button
            type="button"
            key={`${entry.agent}\n${entry.id}`}
            className="past-entry"
            data-conversation={entry.id}
            disabled={busy}
            onClick={() => resume(entry)}
          >
            <Icon name={termIcon(entry.agent)} />
            <span className="name">{entry.title || entry.id}</span>
            <span className="place faint">{[productName(entry.agent) ?? entry.agent, shortenPath(entry.cwd), ageText(entry.at)].join(" · ")}</span>
          </button>
        ))}
      </div>
      {pages.entries.length > 0 && shown.length === 0 && !more ? <div className="faint">{text("noMatch")}</div> : null}
      {!pages.loading && !pages.failed && pages.entries.length === 0 ? <div className="faint">{text("noConversations")}</div> : null}
      {pages.failed ? <div className="why">{text("conversationsFailed")}</div> : null}
      {pages.limited ? <div className="faint">{text("history.limited")}</div> : null}
      {more || (pages.loading && pages.entries.length > 0) ? (
        <button type="button" className="button past-more" disabled={pages.loading} onClick={() => fetchPage(pages.next ?? "", pages.entries, () => true)}>
          {text(pages.loading ? "chatLoading" : pages.failed ? "retry" : "history.morePast")}
        </button>
      ) : null}
    </section>
  );
}
