// Runs the browser client's end-to-end tests (vitest.e2e.config.ts) and
// closes with one line, "N passed, N failed", exiting non-zero on a failure
// or when no test ran.
import { spawnSync } from "node:child_process";
import { mkdtempSync, readFileSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";

interface Report {
  numPassedTests: number;
  numFailedTests: number;
  numPendingTests: number;
}

const dir = mkdtempSync(path.join(tmpdir(), "corvanel-e2e-"));
const out = path.join(dir, "report.json");
const vitest = path.join(import.meta.dirname, "..", "node_modules", ".bin", "vitest");
const run = spawnSync(
  vitest,
  ["run", "-c", "vitest.e2e.config.ts", "--reporter=default", "--reporter=json", `--outputFile.json=${out}`, ...process.argv.slice(2)],
  {
    cwd: path.join(import.meta.dirname, ".."),
    stdio: "inherit",
  },
);
let report: Report = { numPassedTests: 0, numFailedTests: 0, numPendingTests: 0 };
try {
  report = JSON.parse(readFileSync(out, "utf8")) as Report;
} catch {
  // No report: the run itself failed, counted below.
}
rmSync(dir, { recursive: true, force: true });
const failed = report.numFailedTests + (run.status !== 0 && report.numFailedTests === 0 ? 1 : 0);
const skipped = report.numPendingTests > 0 ? `, ${report.numPendingTests} skipped` : "";
console.log(`${report.numPassedTests} passed, ${failed} failed${skipped}`);
process.exit(failed > 0 || report.numPassedTests === 0 ? 1 : 0);
