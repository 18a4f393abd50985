// What a window's frame hands its desk.
import type { ReactNode } from "react";
import type { ShellState, UpdateAnswer } from "../bridge/calls.js";
import type { ComputersStore } from "../computers/computers-store.js";
import type { LocalStore } from "../computers/local-store.js";
import type { MenuChoice } from "../actions/popup-menu.js";
import type { ViewRecord } from "../view/view.js";
import type { DeskOp } from "../model/layout.js";
import type { Activity } from "./activity.js";

export interface DeskProps {
  local: LocalStore;
  computers: ComputersStore;
  shell: ShellState | null | undefined;
  update: UpdateAnswer | undefined;
  restart: () => void;
  view: ViewRecord;
  run: (op: DeskOp) => void;
  menu: (at: { x: number; y: number }, choices: readonly MenuChoice[]) => void;
  openPalette: () => void;
  openPage: (page: "settings" | "pair") => void;
  /** Runs an action of the menus and shortcuts by its id. */
  act: (id: string) => void;
  /** The frame's activity sheet, drawn into `sheetLayer` above the inert desk. */
  activity: Activity | undefined;
  setActivity: (activity: Activity | undefined) => void;
  sheetLayer: HTMLElement | null;
  /** The service banner, drawn under the tab strip beside the sidebar. */
  banner?: ReactNode;
}
