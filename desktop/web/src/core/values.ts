// How the core reads one value of the daemon's JSON: a field read as text
// is text, a number or a flag turned into text, else empty; as a number, a
// finite number or 0; a flag is true only when the value is exactly true.
// Readers never throw on a value of the wrong kind.

export type Fields = Record<string, unknown>;

export const isRecord = (value: unknown): value is Fields => typeof value === "object" && value !== null && !Array.isArray(value);

const NO_FIELDS: Fields = {};

/** The object's fields, or none for anything else. */
export const fields = (value: unknown): Fields => (isRecord(value) ? value : NO_FIELDS);

/** The named member of an object; nothing for anything else. */
export const member = (value: unknown, key: string): unknown => (isRecord(value) ? value[key] : undefined);

export function text(value: unknown): string {
  if (typeof value === "string") return value;
  return typeof value === "number" || typeof value === "boolean" ? String(value) : "";
}

export function number(value: unknown): number {
  const plain = typeof value === "number" || typeof value === "string" || typeof value === "boolean";
  const turned = plain ? Number(value) : 0;
  return Number.isFinite(turned) ? turned : 0;
}

export const flag = (value: unknown): boolean => value === true;

export const textOrAbsent = (value: unknown): string | undefined => (typeof value === "string" ? value : undefined);

export const list = (value: unknown): readonly unknown[] => (Array.isArray(value) ? value : []);
