// @vitest-environment jsdom
// The sign-in form: the account errors' texts, the code field's filter, the
// reducer's steps, and the form against a fake shell on fake timers (the
// resend count-down, a code mailed a moment ago, a wrong code).
import { act } from "react";
import { type Root, createRoot } from "react-dom/client";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

import { accountErrorText } from "../src/kit/account-error.js";
import { SignInForm, canSend, signInReduce, signInStart } from "../src/account/sign-in.js";
import { FakeBridge, Refusal } from "./support/fake-bridge.js";

describe("accountErrorText", () => {
  it.each([
    ["a plain text", "the keyring is locked", "the keyring is locked"],
    ["no answer", { code: "unreachable", message: "x", status: 0 }, "Could not reach the account service."],
    ["a code just sent", { code: "CODE_JUST_SENT", message: "wait", status: 400 }, "A code was just sent. Wait a minute before asking for another."],
    ["a bad address", { code: "INVALID_EMAIL", message: "", status: 400 }, "That does not look like an email address."],
    ["too many attempts at a code", { code: "TOO_MANY_ATTEMPTS", message: "slow down", status: 429 }, "That code is not right, or it has expired."],
    ["status 429 with another code", { code: "SLOW", message: "slow down", status: 429 }, "Too many attempts. Try again later."],
    ["an expired sign-in", { code: "signed_out", message: "", status: 401 }, "Your sign-in has expired. Please sign in again."],
    ["another code with a message", { code: "NOPE", message: "Account locked", status: 403 }, "Account locked"],
    ["another code, empty message", { code: "NOPE", message: "", status: 403 }, "NOPE"],
    ["a record without a code", { status: 500 }, "[object Object]"],
  ])("%s", (_, rejected, shown) => {
    expect(accountErrorText(rejected)).toBe(shown);
  });
});

describe("the code field", () => {
  it.each([
    ["12a-34 56", "123456"],
    ["1234567", "123456"],
    [" 98 76 ", "9876"],
    ["abc", ""],
  ])("%j keeps %j", (typed, kept) => {
    expect(signInReduce(signInStart, { t: "code", typed }).code).toBe(kept);
  });
});

describe("the form's reducer", () => {
  it.each([
    ["blank address", { ...signInStart, email: "   " }, false],
    ["an address", { ...signInStart, email: "a@b.c" }, true],
    ["busy", { ...signInStart, email: "a@b.c", busy: "send" as const }, false],
    ["counting down", { ...signInStart, email: "a@b.c", countdown: 3 }, false],
  ])("sending with %s: %s", (_, state, can) => {
    expect(canSend(state)).toBe(can);
  });

  it("a code mailed a moment ago goes on to the code step with the count-down and the text", () => {
    const state = signInReduce(
      { ...signInStart, email: "a@b.c", busy: "send" },
      {
        t: "sendFailed",
        rejected: { code: "CODE_JUST_SENT", message: "", status: 400 },
      },
    );
    expect(state).toMatchObject({ step: "code", countdown: 50, busy: undefined, error: "A code was just sent. Wait a minute before asking for another." });
    const other = signInReduce(
      { ...signInStart, email: "a@b.c", busy: "send" },
      { t: "sendFailed", rejected: { code: "INVALID_EMAIL", message: "", status: 400 } },
    );
    expect(other).toMatchObject({ step: "email", countdown: 0, email: "a@b.c" });
  });

  it("another address clears the count-down, the code and the failure", () => {
    const state = { ...signInStart, email: "a@b.c", step: "code" as const, code: "123", countdown: 20, error: "x" };
    expect(signInReduce(state, { t: "otherEmail" })).toEqual({ ...signInStart, email: "a@b.c" });
  });
});

describe("the form", () => {
  let root: HTMLElement;
  let react: Root;
  beforeEach(() => {
    vi.useFakeTimers();
    document.body.replaceChildren();
    root = document.createElement("div");
    document.body.append(root);
    react = createRoot(root);
  });
  afterEach(() => {
    act(() => react.unmount());
    vi.useRealTimers();
  });

  const settle = () => act(() => vi.advanceTimersByTimeAsync(0));
  async function type(field: HTMLInputElement, value: string): Promise<void> {
    await act(async () => {
      Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value")!.set!.call(field, value);
      field.dispatchEvent(new Event("input", { bubbles: true }));
    });
  }
  const submit = (form: Element) => act(async () => form.dispatchEvent(new Event("submit", { bubbles: true, cancelable: true })));
  const resend = () => root.querySelector<HTMLButtonElement>(".resend button")!;

  it("sends the address as typed, counts 50 s down before another code, then signs in with the digits", async () => {
    const signedIn = vi.fn();
    const bridge = new FakeBridge({ send_code: () => null, sign_in: (args) => (args["code"] === "123456" ? "a@b.c" : null) });
    await act(async () => react.render(<SignInForm signedIn={signedIn} skip={() => {}} />));
    const email = root.querySelector<HTMLInputElement>("input[type=email]")!;
    const sendButton = root.querySelector<HTMLButtonElement>("button[type=submit]")!;
    await type(email, "   ");
    expect(sendButton.disabled).toBe(true);
    await submit(root.querySelector("form")!);
    await settle();
    expect(bridge.callsOf("send_code")).toEqual([]);
    await type(email, "Ann@B.c");
    await submit(root.querySelector("form")!);
    await settle();
    expect(bridge.callsOf("send_code")).toEqual([{ email: "Ann@B.c" }]);
    expect(root.querySelector(".sent-to b")?.textContent).toBe("Ann@B.c");
    expect(resend().disabled).toBe(true);
    expect(root.querySelector(".resend")?.textContent).toContain("(50s)");
    await act(() => vi.advanceTimersByTimeAsync(49_000));
    expect(root.querySelector(".resend")?.textContent).toContain("(1s)");
    expect(resend().disabled).toBe(true);
    await act(() => vi.advanceTimersByTimeAsync(1_000));
    expect(root.querySelector(".resend")?.textContent).toBe("Send a new code");
    expect(resend().disabled).toBe(false);

    const code = root.querySelector<HTMLInputElement>("input[name=code]")!;
    const signButton = root.querySelector<HTMLButtonElement>("button[type=submit]")!;
    await type(code, "12a-34 5");
    expect(code.value).toBe("12345");
    expect(signButton.disabled).toBe(true);
    await type(code, "12a-34 567");
    expect(code.value).toBe("123456");
    await submit(root.querySelector("form")!);
    await settle();
    expect(bridge.callsOf("sign_in")).toEqual([{ email: "Ann@B.c", code: "123456" }]);
    expect(signedIn).toHaveBeenCalledWith("a@b.c");
  });

  it("a wrong code stays on the code step with its text and the digits kept", async () => {
    new FakeBridge({
      send_code: () => null,
      sign_in: () => {
        throw new Refusal({ code: "INVALID_OTP", message: "", status: 400 });
      },
    });
    const signedIn = vi.fn();
    await act(async () => react.render(<SignInForm signedIn={signedIn} cancel={() => {}} />));
    await type(root.querySelector<HTMLInputElement>("input[type=email]")!, "a@b.c");
    await submit(root.querySelector("form")!);
    await settle();
    await type(root.querySelector<HTMLInputElement>("input[name=code]")!, "000000");
    await submit(root.querySelector("form")!);
    await settle();
    expect(root.querySelector("[role=alert]")?.textContent).toBe("That code is not right, or it has expired.");
    expect(root.querySelector<HTMLInputElement>("input[name=code]")!.value).toBe("000000");
    expect(signedIn).not.toHaveBeenCalled();
    expect(root.querySelector(".sign-in-foot")?.textContent).toBe("Cancel");
  });

  it("an Enter held down on a button presses it once: the repeats are stopped", async () => {
    new FakeBridge({});
    await act(async () => react.render(<SignInForm signedIn={() => {}} />));
    const button = root.querySelector<HTMLButtonElement>("button[type=submit]")!;
    const press = (repeat: boolean) => {
      const event = new KeyboardEvent("keydown", { key: "Enter", repeat, bubbles: true, cancelable: true });
      button.dispatchEvent(event);
      return event.defaultPrevented;
    };
    expect(press(false)).toBe(false);
    expect(press(true)).toBe(true);
  });
});
