import { defineConfig } from "vitest/config";

// The pages in Debian's chromium (tests/browser): one file at a time, each
// test with a browser of its own.
export default defineConfig({
  test: {
    include: ["tests/browser/**/*.test.ts"],
    environment: "node",
    setupFiles: ["tests/support/setup.ts"],
    fileParallelism: false,
    testTimeout: 60_000,
    hookTimeout: 60_000,
  },
});
