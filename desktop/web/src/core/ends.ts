// The texts that end connections and streams, and the error of dialling.
// Callers tell a connection failure from a refusal or an answer's own error
// by these.

/** The four texts that mark the end of a connection or stream. */
export const noAnswerText = "The computer did not answer.";
export const endedText = "The connection ended.";
export const streamClosedText = "stream closed";
export const connectionLostText = "connection lost";
export const connectionEndTexts: ReadonlySet<string> = new Set([noAnswerText, endedText, streamClosedText, connectionLostText]);

export class ConnectError extends Error {
  /** The computer or the native side refused this device: dialling again is useless. */
  readonly rejected: boolean;
  /** The profile's relay address is not acceptable. */
  readonly invalidAddress: boolean;

  constructor(message: string, flags: { rejected?: boolean; invalidAddress?: boolean } = {}) {
    super(message);
    this.name = "ConnectError";
    this.rejected = flags.rejected ?? false;
    this.invalidAddress = flags.invalidAddress ?? false;
  }
}
