// An empty page for a case drawn with React: storage cleared, a root of
// its own in the body, and a matchMedia that matches nothing, as jsdom has none.
import { type Root, createRoot } from "react-dom/client";

export function freshPage(): { root: HTMLElement; react: Root } {
  localStorage.clear();
  document.body.replaceChildren();
  const root = document.createElement("div");
  document.body.append(root);
  window.matchMedia ??= ((query: string) => ({
    matches: false,
    media: query,
    addEventListener: () => {},
    removeEventListener: () => {},
  })) as unknown as typeof window.matchMedia;
  return { root, react: createRoot(root) };
}
