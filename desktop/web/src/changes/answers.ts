// The changes and diff answers as the panel reads them, and how a next page
// joins the pages before it.
import type { Paged } from "./reader.js";

export interface ChangedFile {
  path: string;
  /** A git status letter; "?" for an untracked file. */
  status: string;
  added: number;
  removed: number;
  binary: boolean;
  /** False when the counts are not known. */
  counted: boolean;
}

export interface Changes extends Paged {
  root: string;
  branch: string;
  files: ChangedFile[];
  /** The list was cut. */
  more: boolean;
}

export interface TextPage extends Paged {
  text: string;
  cut: boolean;
}

type Fields = Record<string, unknown>;
const fields = (value: unknown): Fields => (typeof value === "object" && value !== null && !Array.isArray(value) ? (value as Fields) : {});
const textOf = (value: unknown): string => (typeof value === "string" ? value : "");
const count = (value: unknown): number => (typeof value === "number" && Number.isFinite(value) && value >= 0 ? value : 0);

function paging(answer: Fields): Paged {
  const paged: Paged = {};
  if (typeof answer["revision"] === "string") paged.revision = answer["revision"];
  if (typeof answer["nextPage"] === "string") paged.nextPage = answer["nextPage"];
  return paged;
}

export function readChanges(value: unknown): Changes {
  const answer = fields(value);
  const files = Array.isArray(answer["files"]) ? answer["files"] : [];
  return {
    root: textOf(answer["root"]),
    branch: textOf(answer["branch"]),
    files: files.map(fields).map((file) => ({
      path: textOf(file["path"]),
      status: textOf(file["status"]),
      added: count(file["added"]),
      removed: count(file["removed"]),
      binary: file["binary"] === true,
      counted: file["counted"] !== false,
    })),
    more: answer["more"] === true,
    ...paging(answer),
  };
}

export function readDiff(value: unknown): TextPage {
  const answer = fields(value);
  return { text: textOf(answer["text"]), cut: answer["cut"] === true, ...paging(answer) };
}

// A next page's other fields replace the data's.
export const joinFiles = (data: Changes, page: Changes): Changes => ({ ...page, files: [...data.files, ...page.files] });
export const joinText = <T extends TextPage>(data: T, page: T): T => ({ ...page, text: data.text + page.text });
