// The launcher's folder browser: one folder of the computer at a time as
// its `dirs` answer gives it, its subfolders (hidden ones left out) to go
// into, the way up, and the folder taken into the launcher's field.
import { type ReactNode, useEffect, useState } from "react";

import type { LinkClient } from "../computers/link-client.js";
import { text } from "../texts/texts.js";
import { errorText } from "../core/error-text.js";

/** What the browser reads of a `dirs` answer. */
export interface Listed {
  path: string;
  parent: string;
  dirs: string[];
}

export function readListed(answer: unknown): Listed | undefined {
  const value = answer as { path?: unknown; parent?: unknown; dirs?: unknown } | null;
  if (typeof value?.path !== "string" || typeof value.parent !== "string" || !Array.isArray(value.dirs)) return undefined;
  return { path: value.path, parent: value.parent, dirs: value.dirs.filter((name): name is string => typeof name === "string") };
}

/** The folder the up button lists: none at a root; a drive's root keeps its backslash. */
export function upOf(listed: Pick<Listed, "parent">): string | undefined {
  if (listed.parent === "") return undefined;
  return /^[A-Za-z]:$/.test(listed.parent) ? `${listed.parent}\\` : listed.parent;
}

/** A subfolder's path, with the separator the listed path uses. */
export function intoOf(listed: Pick<Listed, "path">, name: string): string {
  const separator = /^[A-Za-z]:/.test(listed.path) || listed.path.startsWith("\\\\") ? "\\" : "/";
  return listed.path.endsWith(separator) ? `${listed.path}${name}` : `${listed.path}${separator}${name}`;
}

export const shownSubfolders = (listed: Pick<Listed, "dirs">): string[] => listed.dirs.filter((name) => !name.startsWith("."));

export function FolderBrowser({ client, from, use }: { client: LinkClient; from: string; use: (path: string) => void }): ReactNode {
  const [at, setAt] = useState(from);
  const [listed, setListed] = useState<Listed>();
  const [why, setWhy] = useState("");
  useEffect(() => {
    let live = true;
    setWhy("");
    client.dirs(at).then(
      (answer) => {
        if (!live) return;
        const read = readListed(answer);
        if (read) setListed(read);
        else setWhy(text("noFolder"));
      },
      (error: unknown) => live && setWhy(errorText(error)),
    );
    return () => {
      live = false;
    };
  }, [client, at]);
  const up = listed ? upOf(listed) : undefined;
  const subfolders = listed ? shownSubfolders(listed) : [];
  return (
    <div className="folder-browser">
      <div className="browser-bar">
        <button type="button" className="button" disabled={up === undefined} onClick={() => up !== undefined && setAt(up)}>
          {text("browseUp")}
        </button>
        <span className="mono">{listed?.path ?? at}</span>
      </div>
      {listed && why === "" ? (
        subfolders.length > 0 ? (
          <ul className="folder-list">
            {subfolders.map((name) => (
              <li key={name} className="mono">
                <button type="button" className="plain" data-folder={name} onClick={() => setAt(intoOf(listed, name))}>
                  {name}
                </button>
              </li>
            ))}
          </ul>
        ) : (
          <div className="faint">{text("noSubfolders")}</div>
        )
      ) : null}
      {why !== "" ? <div className="why mono">{why}</div> : null}
      <button type="button" className="button primary use-folder" disabled={!listed || why !== ""} onClick={() => listed && use(listed.path)}>
        {text("useFolder")}
      </button>
    </div>
  );
}
