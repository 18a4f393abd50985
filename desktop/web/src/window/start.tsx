// The start of a window: the look (kept up with other windows), its start
// record from window_state (an empty window in English when that fails),
// the language, then the frame.
import { type Root, createRoot } from "react-dom/client";

import { followLooks } from "../looks/themes.js";
import { setLanguage } from "../texts/texts.js";
import { readView } from "../view/view.js";
import type { PendingEvent, WindowStart } from "../bridge/calls.js";
import { FrameGuard } from "./frame.js";
import { nativeCall } from "../bridge/native.js";

const emptyStart: WindowStart = { view: null, lang: "en", pending: null };

function pendingOf(value: unknown): PendingEvent | null {
  if (typeof value !== "object" || value === null) return null;
  const { event, payload } = value as Partial<PendingEvent>;
  return typeof event === "string" ? { event, payload } : null;
}

export async function startWindow(element: HTMLElement): Promise<Root> {
  if (/Windows|X11|Linux/.test(navigator.userAgent)) document.documentElement.classList.add("pc");
  followLooks();
  let start: WindowStart;
  try {
    start = await nativeCall("window_state");
  } catch {
    start = emptyStart;
  }
  setLanguage(typeof start?.lang === "string" ? start.lang : "en");
  const root = createRoot(element);
  root.render(<FrameGuard view={readView(start?.view)} pending={pendingOf(start?.pending)} />);
  return root;
}
