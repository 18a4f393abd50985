// @vitest-environment jsdom
// A pane body that fails while drawing shows the failure and mounts again
// on its button, leaving its neighbour drawn.
import { act } from "react";
import { createRoot } from "react-dom/client";
import { expect, it, vi } from "vitest";

import { PaneGuard } from "../src/desk/pane-guard.js";

it("shows the failure with a button that mounts the body again", async () => {
  (globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;
  vi.spyOn(console, "error").mockImplementation(() => {});
  let fail = true;
  const Body = () => {
    if (fail) throw new Error("the body broke");
    return <p className="body">drawn</p>;
  };
  const root = document.createElement("div");
  document.body.append(root);
  const react = createRoot(root);
  await act(async () =>
    react.render(
      <>
        <PaneGuard>
          <Body />
        </PaneGuard>
        <PaneGuard>
          <p className="other">neighbour</p>
        </PaneGuard>
      </>,
    ),
  );
  expect(root.querySelector("[role=alert]")?.textContent).toContain("the body broke");
  expect(root.querySelector(".other")?.textContent).toBe("neighbour");
  fail = false;
  await act(async () => root.querySelector<HTMLButtonElement>("[role=alert] button")!.click());
  expect(root.querySelector("[role=alert]")).toBeNull();
  expect(root.querySelector(".body")?.textContent).toBe("drawn");
  await act(async () => react.unmount());
});
