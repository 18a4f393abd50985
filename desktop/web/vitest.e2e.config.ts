import { defineConfig } from "vitest/config";

// The browser client end to end (tests/e2e): chromium, the relay stand-in
// and a real daemon; one file at a time, each test with a browser of its own.
export default defineConfig({
  test: {
    include: ["tests/e2e/**/*.test.ts"],
    environment: "node",
    setupFiles: ["tests/support/setup.ts"],
    fileParallelism: false,
    testTimeout: 90_000,
    hookTimeout: 60_000,
  },
});
