// A React root in an element of its own for each test of a file, unmounted
// and removed after it, with React's act checks on.
import { act } from "react";
import { type Root, createRoot } from "react-dom/client";
import { afterEach, beforeEach, vi } from "vitest";

export interface Mount {
  root: HTMLDivElement;
  react: Root;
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
  });
  afterEach(async () => {
    await act(async () => mount.react.unmount());
    mount.root.remove();
    vi.useRealTimers();
    vi.restoreAllMocks();
  });
  return mount;
}
