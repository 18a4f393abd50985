// How the panel writes what it reads: totals, letters, diff lines, sizes,
// when a file is too big to highlight, the fence of its code block and the
// highlighter's language by extension.
import type { ChangedFile, Changes } from "./answers.js";

/** "+a −r" (U+2212), the form of the totals and of each file's counts. */
export const countsText = (added: number, removed: number): string => `+${added} \u2212${removed}`;

/** The header's totals: only for a complete list whose every text file is counted. */
export function totals(changes: Changes): string | undefined {
  const { files } = changes;
  if (files.length === 0 || changes.more || files.some((file) => !file.binary && !file.counted)) return undefined;
  const sum = (pick: (file: ChangedFile) => number) => files.reduce((all, file) => all + (file.binary ? 0 : pick(file)), 0);
  return countsText(
    sum((file) => file.added),
    sum((file) => file.removed),
  );
}

export const statusLetter = (status: string): string => (status === "?" ? "A" : status);

/** The file's name and the folder it is in ("" at the root). */
export function nameAndFolder(path: string): { name: string; folder: string } {
  const cut = path.lastIndexOf("/");
  return cut < 0 ? { name: path, folder: "" } : { name: path.slice(cut + 1), folder: path.slice(0, cut) };
}

/** What the list's body says of a failure. */
export const listError = (error: string): "noRepo" | undefined => (error.includes("git repository") ? "noRepo" : undefined);

export type DiffLine = { kind: "hunk" | "added" | "removed" | "same"; text: string };

/** The diff's lines from its first hunk header on, each with its kind. */
export function diffLines(diff: string): DiffLine[] {
  const lines = diff.split("\n");
  if (lines.at(-1) === "") lines.pop();
  const first = lines.findIndex((line) => line.startsWith("@@"));
  if (first < 0) return [];
  return lines.slice(first).map((line): DiffLine => {
    if (line.startsWith("@@")) {
      const close = line.indexOf("@@", 2);
      const after = close < 0 ? "" : line.slice(close + 2).replace(/^ /, "");
      return { kind: "hunk", text: `⋯ ${after}` };
    }
    if (line.startsWith("+")) return { kind: "added", text: line };
    if (line.startsWith("-")) return { kind: "removed", text: line };
    return { kind: "same", text: line };
  });
}

/** Bytes as " B" below 1024, else KB or MB with one decimal. */
export function sizeText(bytes: number): string {
  if (bytes < 1024) return `${bytes} B`;
  if (bytes < 1_048_576) return `${(bytes / 1024).toFixed(1)} KB`;
  return `${(bytes / 1_048_576).toFixed(1)} MB`;
}

// Past these a text is shown plain: the highlighter would stall the page.
const PLAIN_TOTAL = 120_000;
const PLAIN_LINE = 5_000;

export function showPlain(text: string): boolean {
  if (text.length > PLAIN_TOTAL) return true;
  let start = 0;
  while (start <= text.length) {
    const end = text.indexOf("\n", start);
    const stop = end < 0 ? text.length : end;
    if (stop - start > PLAIN_LINE) return true;
    if (end < 0) return false;
    start = end + 1;
  }
  return false;
}

/** A run of backticks one longer than the text's longest run, at least three. */
export function fenceOf(text: string): string {
  const longest = Math.max(0, ...Array.from(text.matchAll(/`+/g), (run) => run[0].length));
  return "`".repeat(Math.max(3, longest + 1));
}

/** The file's text as a Markdown code block in its language. */
export const codeBlock = (text: string, language: string | undefined): string => {
  const fence = fenceOf(text);
  return `${fence}${language ?? ""}\n${text}\n${fence}`;
};

/** The language and text of a code block that codeBlock wrote. */
export function readCodeBlock(block: string): { language: string | undefined; text: string } {
  const head = block.indexOf("\n");
  const fence = /^`+/.exec(block)![0];
  const language = block.slice(fence.length, head);
  return { language: language === "" ? undefined : language, text: block.slice(head + 1, block.length - fence.length - 1) };
}

// The highlighter's language by extension; the grammars are lowlight's common set.
const languages: ReadonlyMap<string, string> = new Map(
  Object.entries({
    c: "c",
    h: "c",
    cc: "cpp",
    cpp: "cpp",
    cxx: "cpp",
    hh: "cpp",
    hpp: "cpp",
    hxx: "cpp",
    ino: "arduino",
    cs: "csharp",
    css: "css",
    less: "less",
    scss: "scss",
    diff: "diff",
    patch: "diff",
    go: "go",
    graphql: "graphql",
    gql: "graphql",
    ini: "ini",
    cfg: "ini",
    toml: "ini",
    java: "java",
    js: "javascript",
    mjs: "javascript",
    cjs: "javascript",
    jsx: "javascript",
    ts: "typescript",
    tsx: "typescript",
    mts: "typescript",
    cts: "typescript",
    json: "json",
    kt: "kotlin",
    kts: "kotlin",
    lua: "lua",
    mk: "makefile",
    md: "markdown",
    markdown: "markdown",
    m: "objectivec",
    mm: "objectivec",
    pl: "perl",
    pm: "perl",
    php: "php",
    py: "python",
    r: "r",
    rb: "ruby",
    rs: "rust",
    sh: "bash",
    bash: "bash",
    zsh: "bash",
    sql: "sql",
    swift: "swift",
    vb: "vbnet",
    wasm: "wasm",
    html: "xml",
    htm: "xml",
    svg: "xml",
    xml: "xml",
    yml: "yaml",
    yaml: "yaml",
  }),
);

export function languageOf(path: string): string | undefined {
  const name = nameAndFolder(path).name;
  const dot = name.lastIndexOf(".");
  if (dot < 0) return undefined;
  return languages.get(name.slice(dot + 1).toLowerCase());
}
