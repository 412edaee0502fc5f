#!/usr/bin/env node
// A second `make run`, nothing changed, beside the studio's own start: both started the same way
// (WebKitWebDriver launching the program with --automation on a private X server), each timed from
// its process start to the first paint of the producer with the library listed. For `make run` the
// process is make itself, so the time holds the set-up check, the build check and the studio's own
// start. Prints each round and the median ratio (goal: at most 2x the studio's own start).
//
// A timed script, not a test. It brings build-release/ up to date first (`make release`), then
// measures; run it inside a D-Bus session with a keyring, as the tests run:
//
//   dbus-run-session -- bash scripts/with-keyring.sh node bench/window/second-run.mjs [rounds]
import { spawn, spawnSync } from "node:child_process";
import { chmodSync, mkdtempSync, mkdirSync, rmSync, writeFileSync } from "node:fs";
import os from "node:os";
import path from "node:path";
import { fileURLToPath } from "node:url";
import { freePort, startXvfb, stopChildren, studioEnv } from "../../tests/e2e/harness.mjs";
import { Session, waitForDriver } from "../../tests/e2e/webdriver.mjs";
import { BOOT_MS, TICK_MS, createSeries, descendants, processTable, sleep } from "./common.mjs";

const here = path.dirname(fileURLToPath(import.meta.url));
const root = path.resolve(here, "../..");
const rounds = Number(process.argv[2] ?? 3);

/** Ends what is left of a program and the processes it started, by their ids. */
async function endProcesses(pids) {
  for (const signal of ["SIGTERM", "SIGKILL"]) {
    const alive = pids.filter((pid) => processTable().has(pid));
    if (alive.length === 0) return;
    for (const pid of alive) {
      try {
        process.kill(pid, signal);
      } catch {
        // ended meanwhile
      }
    }
    await sleep(1000);
  }
}

/**
 * Starts `binary` --automation under WebKitWebDriver with its own HOME and XDG folders in `work`,
 * runs `use(session, program)` and ends the program, and everything it started, afterwards.
 */
async function withProgram(display, binary, work, use) {
  const env = studioEnv(display, work);
  const port = await freePort();
  const driver = spawn("WebKitWebDriver", [`--port=${port}`], { env, stdio: ["ignore", "ignore", "ignore"] });
  const base = `http://127.0.0.1:${port}`;
  let pids = [];
  try {
    await waitForDriver(base);
    const session = await Session.create(base, { "webkitgtk:browserOptions": { binary, args: ["--automation"] } }, 120_000);
    const table = processTable();
    const program = [...table].find(([, info]) => info.ppid === driver.pid);
    if (program === undefined) throw new Error(`no process started by WebKitWebDriver for ${binary}`);
    pids = descendants(program[0], table);
    try {
      return await use(session, program);
    } finally {
      await session.delete().catch(() => undefined);
    }
  } finally {
    driver.kill("SIGTERM");
    await sleep(500);
    await endProcesses(pids);
  }
}

/** Milliseconds from the program's process start to the first frame that shows the library listed. */
async function firstPaint(session, program) {
  const startedMs = BOOT_MS + program[1].start * TICK_MS;
  for (;;) {
    const painted = await session.executeAsync(
      `const done = arguments[0];
       if (document.querySelector(".series-list button") === null) { done(null); return; }
       requestAnimationFrame(() => setTimeout(() => done(performance.timeOrigin + performance.now()), 0));`,
    );
    if (painted !== null) return painted - startedMs;
    await sleep(5);
  }
}

/** Seeds the studio's library with one series through its own page, so start-up has a list to show. */
async function seed(display, studio, work) {
  await withProgram(display, studio, work, async (session) => {
    await createSeries(session);
  });
}

const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];

async function main() {
  // The first `make run`'s work: everything set up and built, so what follows is a second run.
  const first = spawnSync("make", ["-s", "-C", root, "release"], { stdio: "inherit" });
  if (first.status !== 0) throw new Error(`make release exited ${first.status}`);

  const display = await startXvfb();
  const studio = path.join(root, "build-release", "bin", "quorvane-studio");
  const work = mkdtempSync(path.join(os.tmpdir(), "quorvane-second-run-"));
  for (const folder of ["data", "config", "cache"]) mkdirSync(path.join(work, folder));
  // `make run` as a program WebKitWebDriver can start: it passes --automation on to the studio.
  const makeRun = path.join(work, "make-run");
  writeFileSync(makeRun, `#!/bin/sh\nexec make -s -C '${root}' run RUN_ARGS="$*"\n`);
  chmodSync(makeRun, 0o755);
  try {
    await seed(display, studio, work);
    const results = { studio: [], make: [] };
    for (let round = 0; round < rounds; round += 1) {
      for (const [name, binary] of [["studio", studio], ["make", makeRun]]) {
        const ms = await withProgram(display, binary, work, firstPaint);
        results[name].push(ms);
        const what = name === "make" ? "make run (nothing changed)" : "studio alone              ";
        console.log(`round ${round + 1}: ${what} first paint ${ms.toFixed(0)} ms after process start`);
      }
    }
    const make = median(results.make);
    const own = median(results.studio);
    console.log(`median: make run ${make.toFixed(0)} ms, studio alone ${own.toFixed(0)} ms`);
    console.log(`second make run: ${(make / own).toFixed(2)}x the studio's own start (goal at most 2x)`);
  } finally {
    rmSync(work, { recursive: true, force: true });
  }
}

main()
  .catch((error) => {
    console.error(error);
    process.exitCode = 1;
  })
  .finally(() => stopChildren());
