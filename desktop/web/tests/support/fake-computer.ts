// A small computer for the page's client: a real LinkSession over a carrier
// whose other end is the Noise test module's responder. Control streams are
// read as the daemon reads them (pieces joined, one JSON request each) and
// answered by the test, so it can give greetings and answers the real
// daemon never gives. What it sends keeps to the page's flow-control window.
import { MessageCarrier } from "../../src/core/carriers.js";
import { LinkSession, loadLink } from "../../src/core/session.js";
import { ComputerPeer, FRAME, frame, windowFrame } from "./computer-peer.js";
import { INITIATOR_TO_RESPONDER, unhex } from "./noise-module.js";

export type Request = Record<string, unknown>;
export type Responder = (request: Request, stream: FakeStream) => void;

/** The window each side of a stream starts with. */
const START_WINDOW = 262_144;

class TestCarrier extends MessageCarrier {
  constructor(private readonly computer: FakeComputer) {
    super();
  }

  send(message: Uint8Array): void {
    // Never within the session's own call: the computer answers later.
    const copy = message.slice();
    void Promise.resolve().then(() => this.computer.fromPage(copy));
  }

  close(): void {
    this.ended("closed");
  }

  push(message: Uint8Array): void {
    void Promise.resolve().then(() => this.arrived(message));
  }
}

export class FakeStream {
  /** Every whole request read on this stream, in order. */
  readonly requests: Request[] = [];
  /** The reset reason the page gave, once it reset the stream. */
  resetBy: string | undefined;
  closedByPage = false;
  /** The sizes of the raw messages of an upload stream. */
  readonly bodies: number[] = [];
  #credit = START_WINDOW;
  #queue: Uint8Array[] = [];
  #pieces: Uint8Array[] = [];

  constructor(
    readonly computer: FakeComputer,
    readonly id: number,
    readonly meta: unknown,
  ) {}

  /** A JSON value whole, or raw bytes as they are. */
  send(message: unknown): void {
    this.#queue.push(message instanceof Uint8Array ? message : new TextEncoder().encode(JSON.stringify(message)));
    this.flush();
  }

  answer(data: unknown): void {
    this.send({ re: 1, ok: true, data });
  }

  fail(error?: string): void {
    this.send(error === undefined ? { re: 1, ok: false } : { re: 1, ok: false, error });
  }

  close(): void {
    this.computer.sendFrame(frame(this.id, FRAME.close));
  }

  reset(reason: string): void {
    this.computer.sendFrame(frame(this.id, FRAME.reset, new TextEncoder().encode(reason)));
  }

  /** Used by the computer. */
  grant(credit: number): void {
    this.#credit += credit;
    this.flush();
  }

  flush(): void {
    while (this.#queue.length > 0 && this.#queue[0]!.length <= this.#credit) {
      const message = this.#queue.shift()!;
      this.#credit -= message.length;
      this.computer.sendFrame(frame(this.id, FRAME.data, message));
    }
  }

  /** Used by the computer: a piece or a whole request. */
  take(payload: Uint8Array): Request | undefined {
    if (payload[0] === 1) {
      this.#pieces.push(payload.subarray(1));
      return undefined;
    }
    const whole = Buffer.concat([...this.#pieces, payload]);
    this.#pieces = [];
    const request = JSON.parse(whole.toString("utf8")) as Request;
    this.requests.push(request);
    return request;
  }
}

export class FakeComputer {
  readonly streams: FakeStream[] = [];
  /** Answers by operation; an operation without one is never answered. */
  readonly responders = new Map<string, Responder>();
  /** Every whole request the page sent, with the stream it came on. */
  readonly received: Array<{ stream: FakeStream; request: Request }> = [];
  readonly carrier: TestCarrier;
  #peer: ComputerPeer;
  #shaken = false;

  private constructor(peer: ComputerPeer) {
    this.#peer = peer;
    this.carrier = new TestCarrier(this);
  }

  /** A session with a fresh computer whose greeting is `hello`. */
  static async start(hello: Request = {}): Promise<{ computer: FakeComputer; session: LinkSession }> {
    const module = await loadLink();
    const keys = module.newKeypair();
    const computer = new FakeComputer(await ComputerPeer.start(unhex(keys.private)));
    computer.on("hello", (_request, stream) => stream.answer(hello));
    const link = module.makeLink(module.newDeviceKey(), keys.public, "direct", "direct", new Uint8Array());
    const session = await LinkSession.shake(computer.carrier, link, "refused");
    return { computer, session };
  }

  /** A stream opened by the computer, with its even number. */
  open(id: number, meta: unknown): FakeStream {
    const stream = new FakeStream(this, id, meta);
    this.streams.push(stream);
    this.sendFrame(frame(id, FRAME.open, new TextEncoder().encode(JSON.stringify(meta))));
    return stream;
  }

  on(op: string, responder: Responder): void {
    this.responders.set(op, responder);
  }

  /** The requests of one operation, in order. */
  requests(op: string): Request[] {
    return this.received.filter((r) => r.request["op"] === op).map((r) => r.request);
  }

  /** Resolves once the condition holds, looked at again after every turn of the event loop. */
  async until(condition: () => boolean): Promise<void> {
    while (!condition()) await new Promise((resolve) => setImmediate(resolve));
  }

  sendFrame(plain: Uint8Array): void {
    this.carrier.push(this.#peer.seal(plain));
  }

  fromPage(message: Uint8Array): void {
    if (!this.#shaken) {
      this.#shaken = true;
      this.#peer.handshake.read(message);
      const answer = this.#peer.handshake.write(new Uint8Array());
      this.#peer.handshake.hash();
      this.carrier.push(answer);
      return;
    }
    const plain = this.#peer.handshake.decrypt(INITIATOR_TO_RESPONDER, message);
    const view = new DataView(plain.buffer, plain.byteOffset, plain.byteLength);
    const id = view.getUint32(0);
    const kind = plain[4];
    const payload = plain.subarray(5);
    const stream = this.streams.find((s) => s.id === id);
    if (kind === FRAME.open) {
      this.streams.push(new FakeStream(this, id, JSON.parse(new TextDecoder().decode(payload))));
    } else if (kind === FRAME.window && stream) {
      stream.grant(view.getUint32(5));
    } else if (kind === FRAME.close && stream) {
      stream.closedByPage = true;
    } else if (kind === FRAME.reset && stream) {
      stream.resetBy = new TextDecoder().decode(payload);
    } else if (kind === FRAME.data && stream && (stream.meta as Request | null)?.["kind"] === "upload") {
      // An upload's body is raw bytes: counted, and its credit given back at once.
      stream.bodies.push(payload.length);
      this.sendFrame(windowFrame(id, payload.length));
      this.responders.get("upload")?.({ size: payload.length }, stream);
    } else if (kind === FRAME.data && stream) {
      const request = stream.take(payload);
      if (request) {
        this.received.push({ stream, request });
        this.responders.get(String(request["op"]))?.(request, stream);
      }
    }
  }
}
