// Whether an agent text is cheap enough to draw as Markdown. The parser's
// work grows with the square of the delimiters it cannot pair and recurses
// once per level of nesting: "*a_" × 8000 froze the window for seconds and
// 6000 nested quotes overflowed the stack. Over the rule the row shows its
// text as plain text. Fenced code is not counted: no emphasis is sought in
// it.

/** Emphasis and link delimiters outside code fences, at most. */
export const mostDelimiters = 1_000;
/** Quote and list levels on one line, at most. */
export const mostNesting = 16;

const fence = /^ {0,3}(```|~~~)/;
// One level of a line's opening: a quote mark, or a list marker followed by
// white space, each after optional white space.
const level = /^[ \t]*(?:>|(?:[-+*]|\d{1,9}[.)])(?=[ \t]|$))[ \t]?/;

const word = (c: string | undefined): boolean => c !== undefined && /[\p{L}\p{N}]/u.test(c);

function delimitersOf(line: string): number {
  let count = 0;
  for (let i = 0; i < line.length; i++) {
    const c = line[i];
    if (c === "*" || c === "~" || c === "[" || c === "]") count++;
    // "_" inside a word (snake_case) opens nothing.
    else if (c === "_" && !(word(line[i - 1]) && word(line[i + 1]))) count++;
  }
  return count;
}

function nestingOf(line: string): number {
  let depth = 0;
  for (let rest = line; depth <= mostNesting; depth++) {
    const found = level.exec(rest);
    if (!found || found[0].length === 0) break;
    rest = rest.slice(found[0].length);
  }
  if (depth === 0) return 0;
  // Before a marker, indentation nests lists too: a level per two columns.
  const indent = /^[ \t]*/.exec(line)?.[0].replace(/\t/g, "    ").length ?? 0;
  return depth + Math.floor(indent / 2);
}

export function markdownAffordable(text: string): boolean {
  let delimiters = 0;
  let inFence = false;
  for (const line of text.split("\n")) {
    if (fence.test(line)) {
      inFence = !inFence;
      continue;
    }
    if (inFence) continue;
    delimiters += delimitersOf(line);
    if (delimiters > mostDelimiters || nestingOf(line) > mostNesting) return false;
  }
  return true;
}
