// @vitest-environment jsdom
// The cost rule for agent texts: each costly form is drawn as plain
// wrapped text (and quickly), plain prose of the same size as Markdown, and
// a row whose Markdown fails to draw shows its text inside its pane.
import { act } from "react";
import { expect, it, vi } from "vitest";

import { AgentMarkdown } from "../src/conversation/markdown.js";
import { markdownAffordable, mostDelimiters, mostNesting } from "../src/conversation/markdown-cost.js";
import { PaneGuard } from "../src/desk/pane-guard.js";
import { rootPerTest } from "./support/react-root.js";

// Drawing a text that holds "BOOM" throws, as a parser fault would.
vi.mock("react-markdown", async (original) => {
  const actual = await original<typeof import("react-markdown")>();
  const Markdown = (props: Parameters<typeof actual.default>[0]) => {
    if (String(props.children).includes("BOOM")) throw new Error("the parser broke");
    return actual.default(props);
  };
  return { ...actual, default: Markdown };
});

const mount = rootPerTest();
const prose = (bytes: number): string => {
  let text = "";
  for (let n = 0; text.length < bytes; n++) text += n % 12 === 11 ? "A sentence ends here.\n\n" : "Some plain words go on. ";
  return text.slice(0, bytes);
};

const rows: { name: string; text: string; markdown: boolean }[] = [
  { name: '"*a_" × 8000', text: "*a_".repeat(8000), markdown: false },
  { name: '"*" × 8 around a letter', text: `${"*".repeat(8)}a${"*".repeat(8)}`, markdown: true },
  { name: '"*" × 501 around a letter', text: `${"*".repeat(501)}a${"*".repeat(501)}`, markdown: false },
  { name: '"*" × 12000 around a letter', text: `${"*".repeat(12000)}a${"*".repeat(12000)}`, markdown: false },
  { name: '"> " × 6000', text: "> ".repeat(6000), markdown: false },
  { name: `"> " × ${mostNesting}`, text: `${"> ".repeat(mostNesting)}deep`, markdown: true },
  { name: '"- " × 6000', text: `${"- ".repeat(6000)}x`, markdown: false },
  { name: "24,000 plain bytes", text: prose(24_000), markdown: true },
  {
    name: "snake_case names and code fences",
    text: `${"call some_long_name_here and_more ".repeat(600)}\n\`\`\`\n${"*".repeat(5000)}\n\`\`\`\n`,
    markdown: true,
  },
];

it.each(rows)("draws $name in the form the rule picks", async ({ text, markdown }) => {
  expect(markdownAffordable(text)).toBe(markdown);
  const start = performance.now();
  await act(async () => mount.react.render(<AgentMarkdown text={text} open={() => {}} />));
  const took = performance.now() - start;
  const drawn = mount.root.querySelector(".md");
  expect(drawn).not.toBeNull();
  if (markdown) {
    expect(drawn?.classList.contains("md-plain")).toBe(false);
    expect(drawn?.querySelector("p, blockquote, strong, em")).not.toBeNull();
  } else {
    expect(drawn?.classList.contains("md-plain")).toBe(true);
    expect(drawn?.children.length).toBe(0);
    expect(drawn?.textContent).toBe(text);
    // The fault took 9 s in chromium; the plain form is a text node drawn in
    // milliseconds, so 5 s tells them apart on a loaded machine too.
    expect(took).toBeLessThan(5_000);
  }
});

it("counts delimiters up to the rule", () => {
  expect(markdownAffordable("*".repeat(mostDelimiters))).toBe(true);
  expect(markdownAffordable("*".repeat(mostDelimiters + 1))).toBe(false);
  expect(markdownAffordable("[a](b) ".repeat(mostDelimiters / 2))).toBe(true);
  expect(markdownAffordable("[a](b) ".repeat(mostDelimiters / 2 + 1))).toBe(false);
});

it("shows the text of a row that fails to draw, and the pane's guard is not reached", async () => {
  vi.spyOn(console, "error").mockImplementation(() => {});
  await act(async () =>
    mount.react.render(
      <PaneGuard>
        <AgentMarkdown text={"a **BOOM** row"} open={() => {}} />
        <p className="next">the next row</p>
      </PaneGuard>,
    ),
  );
  expect(mount.root.querySelector(".md-plain")?.textContent).toBe("a **BOOM** row");
  expect(mount.root.querySelector(".next")?.textContent).toBe("the next row");
  expect(mount.root.querySelector(".pane-notice")).toBeNull();
});
