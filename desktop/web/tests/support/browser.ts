// Debian's chromium driven by playwright-core: headless, a fresh profile
// folder per test, without the background connections that otherwise get
// chromium's connections refused many at a time; the sandbox only off for
// root. Screenshots are kept under the build's artefacts.
import { spawnSync } from "node:child_process";
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";

import { type BrowserContext, type Page, chromium } from "playwright-core";

const flags = ["--disable-gpu", "--disable-quic", "--no-first-run", "--disable-background-networking", "--disable-component-update", "--disable-sync"];

export interface Browser {
  context: BrowserContext;
  page: Page;
  close(): Promise<void>;
}

/** A phone's screen, with touch. */
export const phone = { viewport: { width: 390, height: 844 }, hasTouch: true, isMobile: true, deviceScaleFactor: 1 };

export interface BrowserOptions {
  hasTouch?: boolean;
  isMobile?: boolean;
  deviceScaleFactor?: number;
  colorScheme?: "light" | "dark";
  /** Granted to every page, e.g. clipboard-read. */
  permissions?: string[];
}

export async function openBrowser(viewport = { width: 1280, height: 820 }, options: BrowserOptions = {}): Promise<Browser> {
  const profile = mkdtempSync(path.join(tmpdir(), "corvanel-chromium-"));
  const context = await chromium.launchPersistentContext(profile, {
    executablePath: "/usr/bin/chromium",
    headless: true,
    chromiumSandbox: process.getuid?.() !== 0,
    args: flags,
    viewport,
    ...options,
  });
  const page = context.pages()[0] ?? (await context.newPage());
  return {
    context,
    page,
    async close() {
      await context.close();
      rmSync(profile, { recursive: true, force: true });
    },
  };
}

/** Saves a screenshot under the artefacts folder; gives its path. */
export async function keepScreenshot(page: Page, name: string): Promise<string> {
  const dir = process.env["CORVANEL_ARTEFACT_DIR"] ?? path.join(tmpdir(), "corvanel-web-artefacts");
  mkdirSync(dir, { recursive: true });
  const file = path.join(dir, `${name}.png`);
  writeFileSync(file, await page.screenshot());
  return file;
}

/** The pixel at x, y of a PNG file as "#rrggbb". */
export function pixelOf(file: string, x: number, y: number): string {
  const run = spawnSync("convert", [file, "-format", `%[hex:p{${x},${y}}]`, "info:"], { encoding: "utf8" });
  if (run.status !== 0) throw new Error(`convert failed: ${run.stderr}`);
  return `#${run.stdout.trim().slice(0, 6).toLowerCase()}`;
}

/** How many different colours the PNG file has inside the rectangle. */
export function coloursIn(file: string, x: number, y: number, width: number, height: number): number {
  const crop = `${Math.round(width)}x${Math.round(height)}+${Math.round(x)}+${Math.round(y)}`;
  const run = spawnSync("convert", [file, "-crop", crop, "+repage", "-format", "%k", "info:"], { encoding: "utf8" });
  if (run.status !== 0) throw new Error(`convert failed: ${run.stderr}`);
  return Number(run.stdout.trim());
}
