// Which sign-in pages the sheet offers to open, and the product names of
// the agents it signs in.

/**
 * The providers' own sign-in domains, as the agents' sign-in commands print
 * them: Claude Code's `auth login` (claude.ai, console.anthropic.com),
 * Codex's `login --device-auth` (auth.openai.com, chatgpt.com), and the
 * device flow opencode offers for GitHub's models (github.com).
 */
export const SIGN_IN_DOMAINS = ["claude.ai", "anthropic.com", "openai.com", "chatgpt.com", "github.com"] as const;

/** The page's host when the address may be opened: https, no user, password or port, a listed domain or one under it. */
export function signInHost(address: string): string | undefined {
  if (/[\s\\]/.test(address)) return undefined;
  const found = /^https:\/\/([^/?#]*)(?:[/?#]|$)/i.exec(address);
  if (!found) return undefined;
  const authority = found[1]!;
  // A port or a user name would hide where the page really is.
  if (authority.includes("@") || authority.includes(":")) return undefined;
  const host = authority.toLowerCase().replace(/\.$/, "");
  return SIGN_IN_DOMAINS.some((domain) => host === domain || host.endsWith(`.${domain}`)) ? host : undefined;
}

/** A pasted code the sheet sends: visible ASCII without blanks inside, at most 4000 characters. */
export const codeToSend = (typed: string): string | undefined => {
  const code = typed.trim();
  return /^[\x21-\x7e]{1,4000}$/.test(code) ? code : undefined;
};
