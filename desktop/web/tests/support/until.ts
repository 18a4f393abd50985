// Waiting on a condition rather than on a fixed sleep.

/** Waits for the condition, looking every `everyMs` (50 ms), up to the limit. */
export async function until(condition: () => boolean | Promise<boolean>, limitMs = 20_000, what = "the condition", everyMs = 50): Promise<void> {
  const deadline = Date.now() + limitMs;
  while (!(await condition())) {
    if (Date.now() > deadline) throw new Error(`${what} did not come within ${limitMs} ms`);
    await new Promise((resolve) => setTimeout(resolve, everyMs));
  }
}
