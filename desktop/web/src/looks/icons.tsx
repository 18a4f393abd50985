// The icon set and the logo mark. Icons are one path each on a 24 × 24
// grid, stroked in the current text colour, so they follow the theme.
import "./icons.css";
import type { ReactNode } from "react";

const paths = {
  shield: "M12 3l7 3v5c0 4.5-3 8.3-7 10-4-1.7-7-5.5-7-10V6z",
  effort: "M13 3L5 14h6l-1 7 8-11h-6z",
  globe: "M12 3a9 9 0 100 18 9 9 0 000-18zM3 12h18M12 3c2.5 2.6 3.5 5.6 3.5 9s-1 6.4-3.5 9c-2.5-2.6-3.5-5.6-3.5-9S9.5 5.6 12 3z",
  terminal: "M4 5h16v14H4zM8 10l3 2-3 2M13 15h3",
  robot: "M6 8h12v11H6zM12 8V4M9.5 13v1M14.5 13v1M3 12v4M21 12v4",
  plus: "M12 5v14M5 12h14",
  x: "M6 6l12 12M18 6L6 18",
  check: "M5 12.5l4.5 4.5L19 7",
  right: "M4 5h16v14H4zM12 5v14",
  down: "M4 5h16v14H4zM4 12h16",
  sidebar: "M4 5h16v14H4zM9 5v14",
  changes: "M7 4v10M7 14a3 3 0 100 6 3 3 0 000-6zM17 4a3 3 0 100 6 3 3 0 000-6zM17 10c0 4-4 4-10 6",
  search: "M10.5 4a6.5 6.5 0 100 13 6.5 6.5 0 000-13zM15.5 15.5L20 20",
  folder: "M3 6h6l2 2h10v11H3z",
  big: "M14 4h6v6M10 20H4v-6M20 4l-6 6M4 20l6-6",
  small: "M20 10h-6V4M4 14h6v6M14 10l6-6M10 14l-6 6",
  chevron: "M9 6l6 6-6 6",
  sliders: "M4 7h10M18 7h2M4 17h2M10 17h10M16 5v4M8 15v4",
  again: "M20 12a8 8 0 11-2.3-5.7M20 4v4h-4",
  clock: "M12 3a9 9 0 100 18 9 9 0 000-18zM12 7v5l3 2",
  arrow: "M5 12h14M13 6l6 6-6 6",
  window: "M3 5h18v14H3zM3 9h18",
  phone: "M8 3h8v18H8zM11 18h2",
  gear: "M12 9a3 3 0 100 6 3 3 0 000-6zM12 2v3M12 19v3M2 12h3M19 12h3M4.9 4.9l2.1 2.1M17 17l2.1 2.1M4.9 19.1L7 17M17 7l2.1-2.1",
  copy: "M9 9h11v11H9zM5 15H4V4h11v1",
  file: "M6 3h8l4 4v14H6zM14 3v4h4",
  chat: "M4 5h16v11H9l-5 4z",
  arrowDown: "M12 5v14M6 13l6 6 6-6",
  paperclip: "M20 11l-8.5 8.5a5 5 0 01-7-7L13 4a3.3 3.3 0 014.7 4.7L9.2 17.2a1.7 1.7 0 01-2.4-2.4L15 6.6",
  up: "M12 19V5M6 11l6-6 6 6",
} as const;

export type IconName = keyof typeof paths;
export const iconNames = Object.keys(paths) as IconName[];

export function Icon({ name, size = 15 }: { name: IconName; size?: number }): ReactNode {
  return (
    <svg
      className={`icon icon-${name}`}
      width={size}
      height={size}
      viewBox="0 0 24 24"
      fill="none"
      stroke="currentColor"
      strokeWidth={2}
      strokeLinecap="round"
      strokeLinejoin="round"
      aria-hidden="true"
    >
      <path d={paths[name]} />
    </svg>
  );
}

/** A shell (or no agent) shows a terminal, an agent a robot. */
export const termIcon = (agent: string): IconName => (agent === "" || agent === "shell" ? "terminal" : "robot");

/** The mark: a rounded shape in the brand colour, a light face and a dark prompt. */
export function Logo({ height = 22, nod = false }: { height?: number; nod?: boolean }): ReactNode {
  return (
    <svg className={nod ? "logo nodding" : "logo"} height={height} width={height} viewBox="0 0 32 32" aria-hidden="true">
      <rect x="1" y="1" width="30" height="30" rx="9" fill="var(--brand, #86c5ff)" />
      <rect x="6" y="7" width="20" height="18" rx="5" fill="#f7f9fc" />
      <path d="M11 13l4 3-4 3M17 19h4" fill="none" stroke="#10141b" strokeWidth="2.4" strokeLinecap="round" strokeLinejoin="round" />
    </svg>
  );
}
