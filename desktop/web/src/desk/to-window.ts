// Moving a tab, or the terminal of a pane, into a new window: the new
// window is asked for first, and they leave this one only once it holds them
// (a window that cannot be opened leaves everything where it was).
import { nativeCall } from "../bridge/native.js";
import { emptyView, type ViewRecord } from "../view/view.js";
import { type DeskOp, detachTab, newTab, viewOfTab } from "../model/layout.js";

export function tabToWindow(view: ViewRecord, tab: string, run: (op: DeskOp) => void): void {
  const taken = detachTab(view, tab).tab;
  if (!taken) return;
  nativeCall("new_window", { view: viewOfTab(taken) }).then(
    () => run({ op: "removeTab", tab }),
    () => {},
  );
}

export function paneToWindow(pane: string, term: string, run: (op: DeskOp) => void): void {
  if (term === "") return;
  nativeCall("new_window", { view: newTab(emptyView(), term) }).then(
    () => run({ op: "removePane", pane }),
    () => {},
  );
}
