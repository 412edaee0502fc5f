import { defineConfig } from "vitest/config";

// Logic tests (*.test.ts) run in Node; component tests (*.test.tsx) run in jsdom, where Testing
// Library cleans up after each test (globals on).
export default defineConfig({
  test: {
    globals: true,
    projects: [
      { extends: true, test: { name: "logic", include: ["src/**/*.test.ts"], environment: "node" } },
      { extends: true, test: { name: "components", include: ["src/**/*.test.tsx"], environment: "jsdom" } },
    ],
  },
});
