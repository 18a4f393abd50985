// The text of an account-service rejection (an AccountError record
// {code, message, status}, or any other value).
import { text } from "../texts/texts.js";
import { isRecord } from "../core/values.js";

export function accountErrorText(value: unknown): string {
  if (!isRecord(value) || typeof value["code"] !== "string") return typeof value === "string" ? value : String(value);
  const { code } = value;
  if (code === "unreachable") return text("unreachable");
  if (code === "CODE_JUST_SENT") return text("recentOtp");
  if (code === "INVALID_EMAIL") return text("badEmail");
  if (code === "INVALID_OTP" || code === "OTP_EXPIRED" || code === "TOO_MANY_ATTEMPTS") return text("badOtp");
  if (value["status"] === 429) return text("rateLimit");
  if (code === "signed_out") return text("expired");
  const message = typeof value["message"] === "string" ? value["message"] : "";
  return message || code;
}
