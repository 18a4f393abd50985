// What a failure says: an Error's message, or the value's own text form.
export const errorText = (error: unknown): string => (error instanceof Error ? error.message : String(error));
