// A terminal's id on the desk. This computer's terminals keep the ids their
// computer gives them; another computer's carry `remote:`, that computer's
// URL-encoded id and `:` in front, so that ids of two computers never meet
// and each id names its computer. The empty computer id is this computer.

const REMOTE = "remote:";

/** The prefix of a computer's terminal ids: empty for this computer. */
export const remotePrefix = (computerId: string): string => (computerId === "" ? "" : `${REMOTE}${encodeURIComponent(computerId)}:`);

export const isRemote = (termId: string): boolean => termId.startsWith(REMOTE);

/** The id of the computer the terminal runs on: empty for this computer. */
export function hostOf(termId: string): string {
  const found = /^remote:([^:]*):/.exec(termId);
  return found ? decodeURIComponent(found[1]!) : "";
}

/** Whether the terminal id is one of the computer's whose prefix this is. */
export const belongsTo = (prefix: string, termId: string): boolean => (prefix === "" ? !isRemote(termId) : termId.startsWith(prefix));

/** The terminal id as its computer knows it. */
export function stripPrefix(prefix: string, termId: string): string {
  const rest = termId.slice(prefix.length);
  if (!belongsTo(prefix, termId) || rest === "") throw new Error("The terminal does not belong to this computer.");
  return rest;
}
