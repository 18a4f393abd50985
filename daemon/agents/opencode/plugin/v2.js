
// opencode 2: a package whose default export opencode sets up once for
// each folder it works in; every set-up may be handed the same event.
const FORWARD = [
  "session.created",
  "session.execution.started",
  "session.execution.succeeded",
  "session.execution.failed",
  "session.execution.interrupted",
  "session.retry.scheduled",
  "session.step.first-token",
  "session.text.ended",
  "permission.asked",
  "permission.replied",
  "form.created",
  "form.replied",
  "form.cancelled",
];
const FORWARDED = new Set(FORWARD);
const seen = new Set();

async function follow(ctx, signal) {
  try {
    const events = await ctx.event.subscribe({ types: FORWARD, signal });
    for await (const event of events) {
      try {
        if (!event || !FORWARDED.has(event.type) || seen.has(event.id)) continue;
        if (seen.size > 500) seen.clear();
        seen.add(event.id);
        send(event);
      } catch {}
    }
  } catch {}
}

export default {
  id: "corvanel-status",
  async setup(ctx) {
    if (!TERM) return;
    const abort = new AbortController();
    follow(ctx, abort.signal);
    return () => abort.abort();
  },
};
