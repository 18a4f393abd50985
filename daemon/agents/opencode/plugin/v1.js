
// opencode 0 and 1: a plug-in file whose named export opencode calls.
const FORWARD = new Set([
  "session.created",
  "session.status",
  "session.idle",
  "session.error",
  "permission.asked",
  "permission.replied",
  "question.asked",
  "question.replied",
  "question.rejected",
  "message.updated",
  "message.part.updated",
]);

export const CorvanelStatus = async () => {
  if (!TERM) return {};
  return {
    event: async ({ event } = {}) => {
      try {
        if (!event || !FORWARD.has(event.type)) return;
        // Only text parts matter; tool and reasoning parts are skipped.
        if (event.type === "message.part.updated" && event.properties?.part?.type !== "text") return;
        send(event);
      } catch {}
    },
  };
};
