// The interface texts: language choice, the four formatters, and the
// English rows as they are quoted, byte for byte.
import { afterEach, describe, expect, it, vi } from "vitest";

import { ageText, pageLanguage, pageTexts, setLanguage, text, type TextKey, textName, textWith } from "../src/texts/texts.js";

afterEach(() => {
  setLanguage("en");
  vi.useRealTimers();
});

describe("setLanguage", () => {
  it.each([
    ["zh_Hant_HK", "zh-TW"],
    ["ZH-tw", "zh-TW"],
    ["zh-mo", "zh-TW"],
    ["zh-HK", "zh-TW"],
    ["zh-SG", "zh-CN"],
    ["zh-Hans", "zh-CN"],
    ["zh", "zh-CN"],
    ["pt-PT", "pt-BR"],
    ["pt", "pt-BR"],
    ["ja-JP", "ja"],
    ["KO", "ko"],
    ["es_MX", "es"],
    ["fr-CA", "fr"],
    ["de", "de"],
    ["ru-RU", "ru"],
    ["it", "en"],
    ["", "en"],
    ["en-GB", "en"],
    ["fil", "en"],
  ])("%j gives %s", (code, expected) => {
    setLanguage(code);
    expect(pageLanguage()).toBe(expected);
    expect(text("signInTitle")).toBe(pageTexts[pageLanguage()].signInTitle);
  });

  it("sets the document's language attribute", () => {
    const documentElement = { lang: "" };
    vi.stubGlobal("document", { documentElement });
    try {
      setLanguage("zh_Hant_HK");
      expect(documentElement.lang).toBe("zh-TW");
    } finally {
      vi.unstubAllGlobals();
    }
  });
});

describe("formatters", () => {
  it("text fills the first {n}, or leaves it empty without a number", () => {
    expect(text("nError", 3)).toBe("3 failed");
    expect(text("nError")).toBe(" failed");
    expect(text("history.earlier", 0)).toBe("Show 0 earlier entries");
    setLanguage("ru");
    expect(text("history.earlier", 12)).toBe("Показать предыдущие записи (12)");
  });

  it("a text without the placeholder comes back as it is", () => {
    expect(text("signInTitle", 4)).toBe("Sign in to Corvanel");
    expect(textName("signInTitle", "Pixel")).toBe("Sign in to Corvanel");
    expect(textWith("signInTitle", { name: "Pixel" })).toBe("Sign in to Corvanel");
    expect(textName("added", "")).toBe("Added: ");
  });

  it("textName fills {name}; the Japanese text puts it first", () => {
    expect(textName("added", "Pixel")).toBe("Added: Pixel");
    setLanguage("ja");
    expect(textName("added", "Pixel")).toBe("Pixel を追加しました");
  });

  it("textWith fills every placeholder it has a value for and leaves the others", () => {
    expect(textWith("updDownloading", { version: "1.2.0", percent: "40%" })).toBe("Downloading version 1.2.0… 40%");
    expect(textWith("updDownloading", { version: "1.2.0" })).toBe("Downloading version 1.2.0… {percent}");
    expect(textWith("updDownloading", {})).toBe(pageTexts.en.updDownloading);
    expect(textWith("controlsUsed", { percent: 7 })).toBe("7% used");
  });

  it("a value is inserted as it is, never read as a pattern or a placeholder", () => {
    expect(textName("openFile", "$& $1 $$")).toBe("Open $& $1 $$");
    expect(text("more", 5)).toBe("5 more");
    expect(textWith("updDownloading", { version: "{percent}", percent: "9%" })).toBe("Downloading version {percent}… 9%");
    expect(textWith("chatNotSent", { reason: "$`" })).toBe("Not sent: $`");
  });

  it("a placeholder twice: textWith fills both, text and textName the first", () => {
    const table = pageTexts.en as Record<TextKey, string>;
    const saved = [table.more, table.openFile];
    table.more = "{n} and {n}";
    table.openFile = "{name} / {name}";
    try {
      expect(text("more", 2)).toBe("2 and {n}");
      expect(textName("openFile", "a")).toBe("a / {name}");
      expect(textWith("more", { n: 2 })).toBe("2 and 2");
      expect(textWith("openFile", { name: "a" })).toBe("a / a");
    } finally {
      [table.more, table.openFile] = saved as [string, string];
    }
  });
});

describe("ageText", () => {
  const now = Date.UTC(2026, 4, 1, 12, 0, 0);
  const second = 1000;
  const minute = 60 * second;
  it.each([
    [-5 * minute, "now"],
    [0, "now"],
    [59 * second, "now"],
    [minute, "1 min"],
    [59 * minute + 59 * second, "59 min"],
    [60 * minute, "1 h"],
    [61 * minute, "1 h"],
    [1439 * minute, "23 h"],
    [1440 * minute, "1 d"],
    [2879 * minute, "1 d"],
    [2880 * minute, "2 d"],
  ])("%d ms ago gives %j", (ago, expected) => {
    vi.useFakeTimers({ now });
    expect(ageText(now - ago)).toBe(expected);
  });

  it("speaks the current language", () => {
    vi.useFakeTimers({ now });
    setLanguage("de");
    expect(ageText(now - 3 * 1440 * minute)).toBe(textWith("day", { n: 3 }));
    expect(ageText(now - 3 * 1440 * minute)).not.toBe("3 d");
  });
});

// Every English text the screens quote, as quoted.
const quoted: [TextKey, string][] = [
  ["history.earlier", "Show {n} earlier entries"],
  ["queue.count", "Queued · {n}"],
  ["queue.changed", "The queue changed. Copy your text and reopen the message."],
  ["queue.native", "Sent straight to the agent. Its own queue cannot be edited here."],
  ["transfer.title", "Fork or hand off"],
  ["transfer.user", "User"],
  ["off", "Not started"],
  ["blocked", "Needs you"],
  ["error", "Failed"],
  ["nError", "{n} failed"],
  ["done", "Finished"],
  ["working", "Working"],
  ["idle", "Quiet"],
  ["ended", "Ended"],
  ["allComputers", "All computers"],
  ["connectTimeout", "Connection timed out."],
  ["connecting", "Connecting…"],
  ["theirSize", "In use on another screen, shown at its size"],
  ["more", "{n} more"],
  ["nWorking", "{n} working"],
  ["nDone", "{n} finished"],
  ["goOn", "Go on with a conversation"],
  ["lost", "Connecting to Corvanel on this computer…"],
  ["notRunning", "Start Corvanel on this computer"],
  ["exited", "Exited"],
  ["changesPartial", "Only the first {n} files are shown. Check git status for the full list."],
  ["cut", "The rest is too long to show"],
  ["now", "now"],
  ["min", "{n} min"],
  ["hour", "{n} h"],
  ["day", "{n} d"],
  ["notSetUp", "Not set up"],
  ["oldService", "The service is an older version"],
  ["removed", "Removed from your account"],
  ["connected", "Devices can connect"],
  ["notConnected", "Not connected"],
  ["signInTitle", "Sign in to Corvanel"],
  ["unreachable", "Could not reach the account service."],
  [
    "enableLead",
    "Corvanel keeps a small service running in the background. It runs your terminals and agents, and keeps them going when this window is closed.",
  ],
  [
    "noAgents",
    "No agent was found. Corvanel works with Claude Code, Codex and opencode: install one and it shows up under New. Until then you can open a shell.",
  ],
  ["failed", "It did not work"],
  ["needSignIn", "Sign in first."],
  ["serviceNo", "This computer could not be added to your account"],
  ["copyFailed", "The programs could not be copied into place"],
  ["startFailed", "The service did not start"],
  ["relayFailed", "Devices cannot connect yet."],
  ["busy", "This is already in progress. Wait for it to finish."],
  ["diskImageTitle", "Move Corvanel to Applications first"],
  ["diskImage", "Drag Corvanel into the Applications folder, then open it from there."],
  ["added", "Added: {name}"],
  ["removeSure", "Remove {name}? It is disconnected at once, and has to be added again to connect."],
  ["expired", "Your sign-in has expired. Please sign in again."],
  ["loginItem", "Start Corvanel in the background at login"],
  ["login.about", "{agent} will run its sign-in command on this computer. Complete sign-in on the provider’s page."],
  ["login.title", "Sign in to {agent}"],
  ["login.aboutKeys", "{agent} uses keys of many providers. Its own list opens in a terminal: pick yours and enter the key there."],
  ["login.getCode", "1. Sign in on the page.\n2. Copy the code it shows.\n3. Come back and paste it here."],
  ["login.already", "{agent} is signed in on the computer again. Send your message once more."],
  ["login.in", "{agent} is signed in."],
  ["openFile", "Open {name}"],
  ["fileCut", "Only the start is shown ({size} in all)"],
  ["chatStarting", "Starting {name}…"],
  ["chatLoading", "Loading…"],
  ["notTaken", "The agent has not taken your message. Its screen may be showing something that needs an answer first."],
  ["chatHeldStuck", "Not sent: {agent} did not take the message. The computer may be very busy; try again in a moment."],
  ["chatCheckDelivery", "Delivery is uncertain. Check the terminal before sending again."],
  ["chatNotSent", "Not sent: {reason}"],
  ["termMessageTo", "Message {agent}"],
  ["models.old", "Update Corvanel on this computer to list models."],
  ["models.missing", "{name} is no longer available. Choose another option."],
  ["models.incompatible", "This model doesn’t support {name}. Choose a different effort."],
  ["controlsUsed", "{percent}% used"],
  ["controlsDefault", "Agent default"],
  ["controlsCommands", "Ran {n} commands"],
  ["controlsFiles", "Files changed this turn · {n}"],
  ["controlsStaged", "Local drafts · {n} unsent"],
  ["askChanged", "This request has changed."],
  ["attachRemove", "Remove {name}"],
  ["agentsOnlyShell", "Corvanel works with Claude Code, Codex and opencode. Install one, then press Refresh."],
  ["updVersion", "Version {version}"],
  ["updOff", "This copy does not look for updates."],
  ["updIdle", "Looked for once a day and fetched in the background."],
  ["updChecking", "Looking for a newer version…"],
  ["updDownloading", "Downloading version {version}… {percent}"],
  ["updReady", "Version {version} is ready. Your terminals go on while the app restarts."],
  ["updFailed", "Could not look for updates: {why}"],
  ["pairThere", "On the other computer, choose Pair device or run corvanel pair. Paste the code here."],
  ["notSeenYet", "It has not connected yet. Start Corvanel on it first."],
  ["notReached", "Can’t reach {name} right now. Reconnecting…"],
  ["badEmail", "That does not look like an email address."],
  ["badOtp", "That code is not right, or it has expired."],
  ["recentOtp", "A code was just sent. Wait a minute before asking for another."],
  ["rateLimit", "Too many attempts. Try again later."],
  ["webOffline", "Disconnected. Check the computer and your network."],
  ["webDenied", "Access denied. Sign in again or use a fresh pairing code."],
  ["webBadCode", "Check the pairing code and try again."],
  ["nothingFound", "Nothing found"],
  ["moveToWindow", "Move to a new window"],
  ["notRunningLead", "Your terminals and agents keep running when you close this window."],
  ["lookText", "Text"],
  ["exited", "Exited"],
  ["client.done", "Done"],
  ["client.idle", "Idle"],
  ["client.none", "No terminals yet."],
  ["client.newShell", "New shell"],
  ["client.forget", "Forget this computer"],
  ["client.connected", "connected"],
  ["client.connecting", "connecting…"],
  ["client.unreadable", "The saved computers cannot be read ({error})."],
  ["client.run", "On your computer, run {command} and paste the code it shows."],
  ["client.pair", "Pair"],
  ["client.pairing", "Pairing…"],
  ["client.ended", "The terminal ended ({reason})."],
  ["client.noStart", "{name} did not start: {error}"],
];

describe("English texts", () => {
  it.each(quoted)("%s", (key, english) => {
    expect(pageTexts.en[key]).toBe(english);
  });

  it("every language has every key, and the other tables are translations", () => {
    const keys = Object.keys(pageTexts.en);
    // The desktop's 421 and the browser client's 20.
    expect(keys).toHaveLength(441);
    for (const [lang, table] of Object.entries(pageTexts)) {
      expect(Object.keys(table), lang).toEqual(keys);
      if (lang !== "en") expect(table.signInLead, lang).not.toBe(pageTexts.en.signInLead);
    }
  });
});
