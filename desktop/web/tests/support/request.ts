// One control request on a session, answered whole: enough for tests that
// need a terminal before the computer client is in the picture.
import type { LinkSession } from "../../src/core/session.js";

export async function request(session: LinkSession, op: string, fields: Record<string, unknown> = {}): Promise<unknown> {
  const stream = session.open({ kind: "control" });
  try {
    await stream.send(JSON.stringify({ ...fields, id: 1, op }));
    for (;;) {
      const item = await stream.recv();
      if (item?.t !== "data") throw new Error(`${op}: the stream ended (${JSON.stringify(item)})`);
      stream.ack(item.data.length);
      const reply = JSON.parse(new TextDecoder().decode(item.data)) as { re?: number; ok?: boolean; data?: unknown; error?: string };
      if (reply.re !== 1) continue;
      if (!reply.ok) throw new Error(`${op}: ${reply.error}`);
      return reply.data;
    }
  } finally {
    stream.close();
  }
}

/** Waits for the condition, looking every 50 ms, up to the limit. */
export async function until(condition: () => boolean | Promise<boolean>, limitMs = 20_000, what = "the condition"): Promise<void> {
  const deadline = Date.now() + limitMs;
  while (!(await condition())) {
    if (Date.now() > deadline) throw new Error(`${what} did not come within ${limitMs} ms`);
    await new Promise((resolve) => setTimeout(resolve, 50));
  }
}
