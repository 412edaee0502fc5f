import { defineConfig } from "vitest/config";

// Logic tests (*.test.ts) run in Node; component tests (*.test.tsx) run in jsdom, where Testing
// Library cleans up after each test (globals on). The limits are generous: CI machines may have
// two busy cores, and a slow test is not a failing one.
export default defineConfig({
  test: {
    globals: true,
    testTimeout: 30_000,
    projects: [
      { extends: true, test: { name: "logic", include: ["src/**/*.test.ts"], environment: "node" } },
      {
        extends: true,
        test: { name: "components", include: ["src/**/*.test.tsx"], environment: "jsdom", setupFiles: ["src/testing/component-setup.ts"] },
      },
    ],
  },
});
