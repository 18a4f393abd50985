// How the core reads one value of the daemon's JSON: a field read as text
// is the value turned into text, empty when absent; as a number, 0 when
// absent; a flag is true only when the value is exactly true.

export type Fields = Record<string, unknown>;

export const isRecord = (value: unknown): value is Fields =>
  typeof value === "object" && value !== null && !Array.isArray(value);

/** The named member of an object; nothing for anything else. */
export const member = (value: unknown, key: string): unknown => (isRecord(value) ? value[key] : undefined);

export const textOf = (value: unknown): string => (value === undefined || value === null ? "" : String(value));

export const numberOf = (value: unknown): number => (value === undefined || value === null ? 0 : Number(value));
