// Terminal and upload streams against the real daemon, and the pure rules of
// cutting input and pastes.
import { existsSync, readFileSync, statSync } from "node:fs";
import path from "node:path";

import { afterAll, beforeAll, describe, expect, it, vi } from "vitest";

import { PipeCarrier } from "../src/core/carriers.js";
import { ComputerClient } from "../src/core/client.js";
import { LinkSession } from "../src/core/session.js";
import { CHUNK, type StreamOwner, UPLOAD_LIMIT, cutBody, openTerm, pasteText, upload } from "../src/core/streams.js";
import { Daemon } from "./support/daemon.js";
import { until } from "./support/until.js";
import { UnixPipe } from "./support/unix-pipe.js";

describe("cutting bodies", () => {
  const ascii = (n: number): Uint8Array => new Uint8Array(n).fill(0x61);
  const endingInTwoByte = (): Uint8Array => {
    const body = ascii(48_001);
    body[47_999] = 0xc3;
    body[48_000] = 0xa9;
    return body;
  };
  it.each([
    ["100,000 ASCII bytes", ascii(100_000), CHUNK, [48_000, 48_000, 4_000]],
    ["48,001 bytes ending in a two-byte sequence", endingInTwoByte(), CHUNK, [47_999, 2]],
    ["exactly one piece", ascii(CHUNK), CHUNK, [CHUNK]],
    ["nothing", new Uint8Array(), CHUNK, []],
    // No piece is ever empty, whatever the bytes.
    ["continuation bytes only", new Uint8Array(3).fill(0x80), 2, [1, 2]],
  ])("%s", (_name, body, size, sizes) => {
    expect(cutBody(body, size).map((p) => p.length)).toEqual(sizes);
  });

  it("turns CR LF into LF and drops ESC in a paste", () => {
    expect(pasteText("a\r\nb\x1b[201~c\rd\n")).toBe("a\nb[201~c\rd\n");
  });
});

describe("with the real daemon", () => {
  let daemon: Daemon;
  let client: ComputerClient;
  let session: LinkSession;
  let owner: StreamOwner;

  beforeAll(async () => {
    daemon = await Daemon.start();
    client = await ComputerClient.connectLocal(new PipeCarrier(await UnixPipe.open(daemon.attachSocket)), daemon.publicKey);
    session = client.session;
    owner = { session, readOnly: false, localId: (id) => id };
  });
  afterAll(async () => {
    client?.close();
    await daemon?.stop();
  });

  const shell = (): Promise<string> => client.create("shell", daemon.root, 100, 30);

  it("shows typed input coming back and acknowledges output only once it is drawn", async () => {
    const term = await shell();
    let output = "";
    let release: () => void = () => {};
    let holding = true;
    const acks = vi.spyOn(session, "ack");
    const handle = client.openTerm(term, 100, 30, (bytes) => {
      output += new TextDecoder().decode(bytes);
      if (!holding) return;
      holding = false;
      // The first output stays undrawn until the test lets it go.
      return new Promise<void>((resolve) => (release = resolve));
    });
    await until(() => output.length > 0, 20_000, "the first output");
    expect(acks).not.toHaveBeenCalled();
    release();
    await until(() => acks.mock.calls.length > 0, 20_000, "the acknowledgement");
    handle.input("echo h\x69there\r");
    await until(() => output.includes("hithere"), 20_000, "the echoed line");
    handle.close();
    expect(await handle.ended).toBe("closed");
    acks.mockRestore();
  });

  it("pastes 100,000 bytes as one paste, with LF line ends and no ESC", async () => {
    const term = await shell();
    const line = "0123456789".repeat(7) + "\x1b" + "abc";
    const text = Array.from({ length: 1_340 }, () => line).join("\r\n") + "\r\n";
    expect(text.length).toBeGreaterThan(100_000);
    const expected = pasteText(text);
    const out = path.join(daemon.root, "pasted.txt");
    const handle = openTerm(owner, term, 100, 30, () => {});
    // Bracketed paste on, so each paste comes between its markers; the file gets both.
    const markers = 12;
    handle.input(`printf '\\033[?2004h'; stty -icanon -echo; head -c ${expected.length + markers} > ${out}; stty sane\r`);
    await until(() => daemon.tmux("list-panes", "-a", "-F", "#{pane_current_command}").includes("head"), 20_000, "head to start");
    handle.paste(text);
    await until(() => existsSync(out) && statSync(out).size >= expected.length + markers, 30_000, "the pasted file");
    expect(readFileSync(out, "utf8")).toBe(`\x1b[200~${expected}\x1b[201~`);
    handle.close();
  });

  it("uploads exactly 25 MiB and refuses one byte more before opening a stream", async () => {
    const bytes = new Uint8Array(UPLOAD_LIMIT).map((_, i) => i & 0xff);
    const stored = await client.upload("big.bin", bytes);
    // Compared as buffers: a deep comparison of 25 MiB takes minutes.
    expect(Buffer.compare(readFileSync(stored), Buffer.from(bytes.buffer))).toBe(0);
    const opens = vi.spyOn(session, "open");
    await expect(upload(owner, "bigger.bin", new Uint8Array(UPLOAD_LIMIT + 1))).rejects.toThrow("the file is larger than 25 MB");
    await expect(upload(owner, "none.bin", new Uint8Array())).rejects.toThrow("the file is empty");
    await expect(upload({ ...owner, readOnly: true }, "x", new Uint8Array(1))).rejects.toThrow("This computer is read only.");
    expect(opens).not.toHaveBeenCalled();
    opens.mockRestore();
  });

  it("ends a terminal opened on an ended session at once, and sends nothing read only", async () => {
    const other = await LinkSession.dialLocal(new PipeCarrier(await UnixPipe.open(daemon.attachSocket)), daemon.publicKey);
    other.close();
    expect(await openTerm({ session: other, readOnly: false, localId: (id) => id }, "1", 80, 24, () => {}).ended).toBe("connection lost");
    const term = await shell();
    const sends = vi.spyOn(session, "trySend");
    const handle = openTerm({ ...owner, readOnly: true }, term, 80, 24, () => {});
    sends.mockClear();
    handle.input("x");
    handle.paste("y");
    handle.resize(90, 20, true);
    expect(sends).not.toHaveBeenCalled();
    handle.close();
    sends.mockRestore();
  });
});
