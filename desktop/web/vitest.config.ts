import { defineConfig } from "vitest/config";

// Tests run in node against the real WebAssembly module and a real daemon:
// each file gets its own daemon home, and none waits on a fixed sleep.
export default defineConfig({
  test: {
    include: ["tests/**/*.test.{ts,tsx}"],
    // The browser tests run alone (vitest.browser.config.ts, vitest.e2e.config.ts).
    exclude: ["tests/browser/**", "tests/e2e/**"],
    environment: "node",
    setupFiles: ["tests/support/setup.ts"],
    testTimeout: 60_000,
    hookTimeout: 60_000,
  },
});
