import { fileURLToPath } from "node:url";
import { defineConfig } from "vitest/config";

// Browser tests of the built page (see harness.ts). Each file starts one Chromium, so only a few
// files run at once on a shared machine.
export default defineConfig({
  root: fileURLToPath(new URL("..", import.meta.url)),
  test: {
    include: ["src/**/*.browser.ts", "web-tests/**/*.browser.ts"],
    environment: "node",
    testTimeout: 60_000,
    hookTimeout: 90_000,
    maxWorkers: 3,
  },
});
