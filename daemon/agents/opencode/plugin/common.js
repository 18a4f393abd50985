// corvanel status plug-in, written by corvaneld each time it starts.
// Forwards a few of opencode's events, unchanged, to the daemon's hook
// socket; what they mean is the daemon's business. Nothing here may ever
// disturb opencode: every failure is swallowed.
import net from "node:net";
import os from "node:os";
import path from "node:path";

const TERM = process.env.CORVANEL_TERM || "";
const SOCKET =
  process.env.CORVANEL_SOCK ||
  path.join(process.env.CORVANEL_HOME || path.join(os.homedir(), ".corvanel"), "corvaneld.sock");
const MAX_QUEUED = 200;
const ATTEMPT_SPACING_MS = 1000;
const RETRY_MS = 1100;

let conn = null;
let ready = false;
const queue = [];
let lastAttempt = 0;
let retry = null;

function connect() {
  if (conn || Date.now() - lastAttempt < ATTEMPT_SPACING_MS) return;
  lastAttempt = Date.now();
  try {
    const socket = net.createConnection({ path: SOCKET });
    conn = socket;
    ready = false;
    socket.unref();
    socket.on("connect", () => {
      if (conn !== socket) return;
      ready = true;
      try {
        if (queue.length) socket.write(queue.join(""));
      } catch {}
      queue.length = 0;
    });
    const forget = () => {
      if (conn !== socket) return;
      conn = null;
      ready = false;
    };
    socket.on("error", forget);
    // The daemon ends a connection left quiet: the next line needs a new one.
    socket.on("end", forget);
    socket.on("close", forget);
  } catch {
    conn = null;
    ready = false;
  }
}

// The last event of a turn has nothing after it to cause another attempt,
// and the daemon may be away for a moment (a restart after an upgrade).
function retryLater() {
  if (retry) return;
  retry = setInterval(() => {
    if (queue.length === 0) {
      clearInterval(retry);
      retry = null;
      return;
    }
    connect();
  }, RETRY_MS);
  if (retry && typeof retry.unref === "function") retry.unref();
}

function send(event) {
  const line = JSON.stringify({ agent: "opencode", term: TERM, event }) + "\n";
  connect();
  if (conn && ready) {
    try {
      conn.write(line);
      return;
    } catch {}
  }
  if (queue.length < MAX_QUEUED) queue.push(line);
  retryLater();
}
