// A React root in an element of its own for each test of a file, unmounted
// and removed after it, with React's act checks on, and a desk's memory of
// its own for what it draws.
import { type ReactNode, act, createElement } from "react";
import { type Root, createRoot } from "react-dom/client";
import { afterEach, beforeEach, vi } from "vitest";

import { DeskMemory, DeskMemoryContext } from "../../src/kit/desk-memory.js";

export interface Mount {
  root: HTMLDivElement;
  react: Root;
  /** What the drawn pieces keep, as a desk would hold it. */
  memory: DeskMemory;
  /** Draws inside the test's desk memory. */
  render(node: ReactNode): void;
}

export interface MountOptions {
  /** Fake timers, with vitest's options for them. */
  fakeTimers?: true | Parameters<typeof vi.useFakeTimers>[0];
  /** The document says it has the focus. */
  focused?: boolean;
}

/** Registers the hooks; the record holds the running test's element and root. */
export function rootPerTest(options: MountOptions = {}): Mount {
  const mount = {} as Mount;
  beforeEach(() => {
    (globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;
    if (options.fakeTimers) vi.useFakeTimers(options.fakeTimers === true ? undefined : options.fakeTimers);
    if (options.focused) vi.spyOn(document, "hasFocus").mockReturnValue(true);
    mount.root = document.createElement("div");
    document.body.append(mount.root);
    mount.react = createRoot(mount.root);
    mount.memory = new DeskMemory();
    mount.render = (node) => mount.react.render(withMemory(mount.memory, node));
  });
  afterEach(async () => {
    await act(async () => mount.react.unmount());
    mount.root.remove();
    vi.useRealTimers();
    vi.restoreAllMocks();
  });
  return mount;
}

export const withMemory = (memory: DeskMemory, node: ReactNode): ReactNode => createElement(DeskMemoryContext.Provider, { value: memory }, node);
