// The page's interface texts: one table per language, loaded from the JSON
// tables beside this file (keys.json names the keys; scripts/check-texts
// holds every table to it). Every text the page shows is read through
// text, textName, textWith or ageText, never built from English pieces.

import de from "./de.json";
import en from "./en.json";
import es from "./es.json";
import fr from "./fr.json";
import ja from "./ja.json";
import ko from "./ko.json";
import ptBR from "./pt-BR.json";
import ru from "./ru.json";
import zhCN from "./zh-CN.json";
import zhTW from "./zh-TW.json";

export type TextKey = keyof typeof en;
export type PageLanguage = "en" | "zh-CN" | "zh-TW" | "ja" | "ko" | "es" | "fr" | "de" | "pt-BR" | "ru";

// In table order; each table must have every key (the type holds them to
// English's keys, the checker to the key list).
export const pageTexts: Readonly<Record<PageLanguage, Readonly<Record<TextKey, string>>>> = {
  en,
  "zh-CN": zhCN,
  "zh-TW": zhTW,
  ja,
  ko,
  es,
  fr,
  de,
  "pt-BR": ptBR,
  ru,
};

let current: PageLanguage = "en";

function normaliseLanguage(code: string): PageLanguage {
  const [primary = "", ...subtags] = code.toLowerCase().split(/[-_]/);
  switch (primary) {
    case "zh":
      return subtags.some((s) => s === "hant" || s === "tw" || s === "hk" || s === "mo") ? "zh-TW" : "zh-CN";
    case "pt":
      return "pt-BR";
    case "ja":
    case "ko":
    case "es":
    case "fr":
    case "de":
    case "ru":
      return primary;
    default:
      return "en";
  }
}

export function setLanguage(code: string): void {
  current = normaliseLanguage(code);
  if (typeof document !== "undefined") document.documentElement.lang = current;
}

export function pageLanguage(): PageLanguage {
  return current;
}

// A replacer function, so a value holding "$&" or "$1" is inserted as it is.
function replaceFirst(text: string, placeholder: string, value: string): string {
  return text.replace(placeholder, () => value);
}

// The first "{n}" becomes n in decimal; without n it becomes empty.
export function text(key: TextKey, n?: number): string {
  return replaceFirst(pageTexts[current][key], "{n}", n === undefined ? "" : String(n));
}

// The first "{name}" becomes name.
export function textName(key: TextKey, name: string): string {
  return replaceFirst(pageTexts[current][key], "{name}", name);
}

// Every occurrence of each named placeholder, in one pass (a value is never
// read again as a placeholder); placeholders without a value stay.
export function textWith(key: TextKey, values: Readonly<Record<string, string | number>>): string {
  return pageTexts[current][key].replace(/\{([A-Za-z]+)\}/g, (whole, name: string) => {
    const value = Object.hasOwn(values, name) ? values[name] : undefined;
    return value === undefined ? whole : String(value);
  });
}

// A short relative age of a time in milliseconds since the epoch.
export function ageText(time: number): string {
  const minutes = Math.floor((Date.now() - time) / 60_000);
  if (minutes < 1) return text("now");
  if (minutes < 60) return text("min", minutes);
  if (minutes < 1440) return text("hour", Math.floor(minutes / 60));
  return text("day", Math.floor(minutes / 1440));
}
