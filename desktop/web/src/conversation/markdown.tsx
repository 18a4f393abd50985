// The agent's text as GitHub-flavoured Markdown. Raw HTML is never rendered
// (react-markdown leaves it out), images are never fetched: they show their
// alternative text and address, and links open only for http and https.
import { type ComponentProps, type MouseEvent, type ReactNode, createContext, memo, useContext, useRef } from "react";
import Markdown, { type Components } from "react-markdown";
import rehypeHighlight from "rehype-highlight";
import remarkGfm from "remark-gfm";

import { highlightable, linkPlace } from "../model/conversation-view.js";
import { CopyButton } from "./copy-button.js";
import { markdownAffordable } from "./markdown-cost.js";
import { PlainOnFailure, PlainText } from "./plain-text.js";

/** Opens an http or https address: loopback ones in the preview sheet. */
export type OpenLink = (href: string, place: "preview" | "browser") => void;

// Where a link opens, for the components below, which are built once so a streamed text keeps its links mounted.
const LinkOpener = createContext<OpenLink>(() => {});

function Link({ href, children }: { href: string; children: ReactNode }): ReactNode {
  const open = useContext(LinkOpener);
  const place = linkPlace(href);
  if (!place) return <span className="md-link-off">{children}</span>;
  const click = (event: MouseEvent): void => {
    event.preventDefault();
    open(href, place);
  };
  // A middle click would open the address in a page of its own.
  return (
    <a href={href} onClick={click} onAuxClick={(event) => event.preventDefault()}>
      {children}
    </a>
  );
}

function CodeBlock(props: ComponentProps<"pre">): ReactNode {
  const block = useRef<HTMLPreElement>(null);
  return (
    <div className="md-code">
      <pre ref={block}>{props.children}</pre>
      <CopyButton text={() => block.current?.textContent ?? ""} />
    </div>
  );
}

const plugins = [remarkGfm];
const highlight: NonNullable<ComponentProps<typeof Markdown>["rehypePlugins"]> = [[rehypeHighlight, { detect: false }]];

const components: Components = {
  a: ({ href, children }) => <Link href={href ?? ""}>{children}</Link>,
  img: ({ src, alt }) => {
    const address = typeof src === "string" ? src : "";
    return (
      <span className="md-image">
        {alt ?? ""} (<Link href={address}>{address}</Link>)
      </span>
    );
  },
  pre: CodeBlock,
};

export const AgentMarkdown = memo(function AgentMarkdown({ text, open }: { text: string; open: OpenLink }): ReactNode {
  if (!markdownAffordable(text)) return <PlainText text={text} />;
  return (
    <PlainOnFailure text={text}>
      <div className="md">
        <LinkOpener.Provider value={open}>
          <Markdown remarkPlugins={plugins} rehypePlugins={highlightable(text) ? highlight : []} components={components}>
            {text}
          </Markdown>
        </LinkOpener.Provider>
      </div>
    </PlainOnFailure>
  );
});
