// A mouse-down on the desk's chrome neither moves the keyboard focus nor
// starts a text selection; one on a field or on content keeps its default.

const fields = new Set(["INPUT", "TEXTAREA", "SELECT", "OPTION"]);
const buttons = new Set(["BUTTON", "A", "SUMMARY"]);
const content = ["term", "diff", "nod-whole", "notice", "banner", "chat-content", "file-body", "ask-about", "ask-text"];

/** Whether a mouse-down on target (inside root) keeps its default action. */
export function keepsMouseDown(target: Element | null, root: Element): boolean {
  for (let at = target; at && at !== root; at = at.parentElement) {
    if (fields.has(at.tagName) || content.some((name) => at.classList.contains(name))) return true;
    if (buttons.has(at.tagName) || at.getAttribute("role") === "button") return false;
  }
  return false;
}
