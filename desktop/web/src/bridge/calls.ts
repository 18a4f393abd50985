// Every native command the desktop page calls, with its arguments and its
// answer, and the events the shell sends to the page's window.

/** What a channel argument is on the wire: its "__CHANNEL__:<n>" text. */
export interface ChannelArg {
  toJSON(): string;
}

export interface PendingEvent {
  event: string;
  payload: unknown;
}

export interface WindowStart {
  view: unknown;
  lang: string;
  pending: PendingEvent | null;
}

export interface ShellState {
  place: "ok" | "diskImage";
  signedIn: string | null;
  configured: boolean;
  team: boolean;
  linked: boolean;
  service: "ours" | "none" | "elsewhere";
  skipped: boolean;
  bundled: string;
  update: "now" | "ask" | "leave";
}

/** An update state tagged "is", with its variant's fields. */
export type UpdateState = { is: string } & Record<string, unknown>;
export interface UpdateAnswer {
  state: UpdateState;
  version: string;
}

export interface MachineEntry {
  id: string;
  name: string;
}
export interface Host extends MachineEntry {
  online: boolean;
  linked: boolean;
  ready: boolean;
}
export interface PairOffer {
  url: string;
  svg: string;
  until: number;
}
export interface LocalHost {
  running: boolean;
  hostKey: string;
}

type None = Record<never, never>;
interface Call<A, R> {
  args: A;
  answer: R;
}

export interface NativeCalls {
  window_state: Call<None, WindowStart>;
  save_view: Call<{ view: unknown }, null>;
  new_window: Call<{ view: unknown }, null>;
  close_window: Call<None, null>;
  shell_state: Call<None, ShellState>;
  agents_here: Call<None, string[]>;
  enable: Call<{ linked: boolean }, null>;
  take_over: Call<None, null>;
  reregister: Call<None, null>;
  skip_sign_in: Call<None, null>;
  account_state: Call<None, string | null>;
  account_check: Call<None, null>;
  send_code: Call<{ email: string }, null>;
  sign_in: Call<{ email: string; code: string }, string>;
  sign_out: Call<None, null>;
  open_account_page: Call<None, null>;
  pair_begin: Call<None, PairOffer>;
  pair_current: Call<None, string | null>;
  pair_renew: Call<None, PairOffer>;
  pair_revoke: Call<{ url: string }, null>;
  pair_end: Call<None, null>;
  device_remove: Call<{ key: string }, null>;
  set_awake: Call<{ awake: "off" | "working" | "plugged" }, null>;
  login_item: Call<None, boolean>;
  set_login_item: Call<{ on: boolean }, null>;
  update_state: Call<None, UpdateAnswer>;
  update_check: Call<None, null>;
  update_restart: Call<None, null>;
  local_host: Call<None, LocalHost>;
  local_start: Call<None, null>;
  local_open: Call<{ bytes: ChannelArg }, number>;
  local_send: Call<Uint8Array, null>;
  local_close: Call<{ id: number }, null>;
  remote_list: Call<None, MachineEntry[]>;
  remote_add: Call<{ code: string }, MachineEntry>;
  remote_remove: Call<{ id: string }, null>;
  remote_account: Call<None, Host[]>;
  remote_take: Call<{ id: string }, MachineEntry>;
  remote_open: Call<{ id: string; bytes: ChannelArg; route: ChannelArg }, { pipe: number; hostKey: string }>;
  preview_open: Call<{ pipe: number; host: string; url: string }, null>;
  open_link: Call<{ url: string }, null>;
  pick_folder: Call<None, string | null>;
}

export type CommandName = keyof NativeCalls;

/** Every command by name at run time; the native command table and the
 * permission table are checked against this list. */
export const commandNames = [
  "window_state",
  "save_view",
  "new_window",
  "close_window",
  "shell_state",
  "agents_here",
  "enable",
  "take_over",
  "reregister",
  "skip_sign_in",
  "account_state",
  "account_check",
  "send_code",
  "sign_in",
  "sign_out",
  "open_account_page",
  "pair_begin",
  "pair_current",
  "pair_renew",
  "pair_revoke",
  "pair_end",
  "device_remove",
  "set_awake",
  "login_item",
  "set_login_item",
  "update_state",
  "update_check",
  "update_restart",
  "local_host",
  "local_start",
  "local_open",
  "local_send",
  "local_close",
  "remote_list",
  "remote_add",
  "remote_remove",
  "remote_account",
  "remote_take",
  "remote_open",
  "preview_open",
  "open_link",
  "pick_folder",
] as const satisfies readonly CommandName[];

type Same<A, B> = [A] extends [B] ? ([B] extends [A] ? true : false) : false;
/** Fails to compile when the list leaves out a command of NativeCalls. */
export const commandNamesCoverCalls: Same<(typeof commandNames)[number], CommandName> = true;
export type JsonCommand = Exclude<CommandName, "local_send">;

/** The events sent to this page's window, with what their payload holds. */
export interface WindowEvents {
  "account-changed": unknown;
  "machines-changed": unknown;
  update: UpdateAnswer;
  menu: string;
  go: string;
}
export type EventName = keyof WindowEvents;
