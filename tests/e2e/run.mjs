#!/usr/bin/env node
// End-to-end journeys through the real studio window: a private X server (Xvfb), WebKitWebDriver
// driving quorvane-studio --automation, and fresh XDG folders for every journey.
//
//   node tests/e2e/run.mjs [build folder] [journey file name ...]
//
// Every file in journeys/ is a journey (run in name order): it exports `name` and
// `run({ build, display })` (and may export `limitMs`, its time limit) and reports its steps through the harness. Adding a journey is adding
// a file. QV_E2E_SCREENSHOT=/path/shot.png saves a PNG of the window as the creator sees it;
// QV_E2E_SCREENSHOT_DIR=/path/folder keeps the journeys' screenshots of every page at both window sizes.
// Prints one line per step and ends with "e2e: N passed, M failed".
import { readdirSync } from "node:fs";
import path from "node:path";
import { fileURLToPath, pathToFileURL } from "node:url";
import { fail, log, startXvfb, stopChildren, studioExists, tally } from "./harness.mjs";

const here = path.dirname(fileURLToPath(import.meta.url));
const build = path.resolve(here, "../..", process.argv[2] ?? "build");
const only = process.argv.slice(3);
const JOURNEY_LIMIT_MS = 240_000;
// The journey limits only stop a journey that hangs; a busy 2-core machine gets this much more.
const LIMIT_SLACK = 2.5;

function summary(extraFailures = 0) {
  const { passed, failed } = tally();
  log(`e2e: ${passed} passed, ${failed + extraFailures} failed`);
  return failed + extraFailures === 0 ? 0 : 1;
}

class Overrun extends Error {}

async function withLimit(name, work, givenMs = JOURNEY_LIMIT_MS) {
  const limitMs = givenMs * LIMIT_SLACK;
  let timer;
  const limit = new Promise((_, reject) => {
    timer = setTimeout(() => reject(new Overrun(`the journey "${name}" did not finish in ${limitMs / 1000} s`)), limitMs);
  });
  try {
    await Promise.race([work, limit]);
  } finally {
    clearTimeout(timer);
  }
}

async function main() {
  if (!studioExists(build)) {
    // The build leaves the window out only on purpose (QUORVANE_BUILD_SHELL off, or a module it
    // needs is not in the tree yet; the CMake output says which).
    log(`e2e: ${path.join(build, "bin", "quorvane-studio")} is not in this build; the journeys are skipped`);
    return 0;
  }
  const folder = path.join(here, "journeys");
  const files = readdirSync(folder)
    .filter((file) => file.endsWith(".mjs") && (only.length === 0 || only.includes(file)))
    .sort();
  const unknown = only.filter((file) => !files.includes(file));
  if (unknown.length > 0) throw new Error(`no journey ${unknown.join(", ")} in ${folder}`);
  const display = await startXvfb();
  for (const file of files) {
    const journey = await import(pathToFileURL(path.join(folder, file)).href);
    log(`# ${journey.name ?? file}`);
    try {
      await withLimit(journey.name ?? file, journey.run({ build, display }), journey.limitMs);
    } catch (error) {
      fail(`journey ${journey.name ?? file}`, error);
      // A journey that overran is still holding its studio and driver: stop here.
      if (error instanceof Overrun) break;
    }
  }
  return summary();
}

main()
  .catch((error) => {
    fail("harness", error);
    return summary();
  })
  .then((code) => {
    stopChildren();
    process.exit(code);
  });
