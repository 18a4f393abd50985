// What the desk's pieces share about a terminal: where it runs and its menu.
import { nativeCall } from "../bridge/native.js";
import type { DeskRow } from "../model/cache.js";
import type { LinkClient } from "../computers/link-client.js";
import type { MenuChoice } from "../actions/popup-menu.js";
import { text } from "../texts/texts.js";
import { emptyView } from "../view/view.js";
import { newTab } from "../model/layout.js";
import { offersTransfer } from "../transfer/transfer-sheet.js";

export interface Place {
  client: LinkClient | undefined;
  known: boolean;
}

/** Whether a terminal offers its web preview. */
export const previews = (row: DeskRow | undefined, client: LinkClient | undefined): boolean => row?.agent !== "login" && !(client?.readOnly ?? true);

// The terminal menu of a row or a pane.
export function terminalMenu(
  row: DeskRow,
  client: LinkClient | undefined,
  rename: () => void,
  preview: (term: string) => void,
  transfer: (term: string) => void,
): MenuChoice[] {
  const readOnly = client?.readOnly ?? true;
  const choices: MenuChoice[] = [];
  if (offersTransfer(row, client)) choices.push({ label: text("transfer.title"), act: () => transfer(row.id) });
  if (previews(row, client)) choices.push({ label: text("menu.preview"), icon: "globe", act: () => preview(row.id) });
  if (!readOnly) choices.push({ label: text("rename"), act: rename });
  choices.push({
    label: text("openWindow"),
    icon: "window",
    act: () => void nativeCall("new_window", { view: newTab(emptyView(), row.id) }).catch(() => {}),
  });
  if (!readOnly && client) {
    choices.push({ label: text("end"), danger: true, sure: text("endSure"), act: () => void client.kill(row.id).catch(() => {}) });
  }
  return choices;
}
