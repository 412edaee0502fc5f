#!/usr/bin/env node
// The studio window beside a bare GTK + WebKitGTK window showing a one-line page, both started the
// same way (WebKitWebDriver launching the program with --automation on a private X server):
//  - start: from the program's process start to the first paint of its page, for the studio the
//    producer with the library listed;
//  - memory: the proportional set size (PSS) of the program and every process it started (the
//    WebKit web and network processes) ten seconds after that paint.
// Prints each run and the median ratios (goals: start at most 1.3x the bare window, PSS at most 200 MB).
//
//   node bench/window/run.mjs [build folder] [rounds]
import { spawn } from "node:child_process";
import { mkdtempSync, mkdirSync, readFileSync, rmSync } from "node:fs";
import net from "node:net";
import os from "node:os";
import path from "node:path";
import { fileURLToPath } from "node:url";
import { Session, waitForDriver } from "../../tests/e2e/webdriver.mjs";
import { BOOT_MS, TICK_MS, createSeries, descendants, processTable, sleep } from "./common.mjs";

const here = path.dirname(fileURLToPath(import.meta.url));
const build = path.resolve(here, "../..", process.argv[2] ?? "build");
const rounds = Number(process.argv[3] ?? 3);
const children = [];

function startXvfb() {
  return new Promise((resolve, reject) => {
    const xvfb = spawn("Xvfb", ["-displayfd", "3", "-screen", "0", "1920x1080x24", "-nolisten", "tcp"], { stdio: ["ignore", "ignore", "ignore", "pipe"] });
    children.push(xvfb);
    let text = "";
    xvfb.stdio[3].on("data", (chunk) => {
      text += chunk.toString();
      if (text.includes("\n")) resolve(`:${text.trim()}`);
    });
    xvfb.on("error", reject);
  });
}

function freePort() {
  return new Promise((resolve, reject) => {
    const server = net.createServer();
    server.listen(0, "127.0.0.1", () => {
      const { port } = server.address();
      server.close(() => resolve(port));
    });
    server.on("error", reject);
  });
}

function pssKiB(pid) {
  try {
    const line = readFileSync(`/proc/${pid}/smaps_rollup`, "utf8").split("\n").find((l) => l.startsWith("Pss:"));
    return Number(line.split(/\s+/)[1]);
  } catch {
    return 0;
  }
}

function newWorkFolder() {
  const work = mkdtempSync(path.join(os.tmpdir(), "quorvane-bench-"));
  for (const folder of ["data", "config", "cache"]) mkdirSync(path.join(work, folder));
  return work;
}

/** Starts `binary` under WebKitWebDriver with HOME and the XDG folders in `work`; `use(session, program)`. */
async function withProgram(display, binary, work, use) {
  const env = { ...process.env, DISPLAY: display, GDK_BACKEND: "x11", NO_AT_BRIDGE: "1", HOME: work, XDG_DATA_HOME: path.join(work, "data"), XDG_CONFIG_HOME: path.join(work, "config"), XDG_CACHE_HOME: path.join(work, "cache") };
  delete env.WAYLAND_DISPLAY;
  const port = await freePort();
  const driver = spawn("WebKitWebDriver", [`--port=${port}`], { env, stdio: ["ignore", "ignore", "ignore"] });
  children.push(driver);
  const base = `http://127.0.0.1:${port}`;
  try {
    await waitForDriver(base);
    const session = await Session.create(base, { "webkitgtk:browserOptions": { binary, args: ["--automation"] } });
    const program = [...processTable()].find(([, info]) => info.ppid === driver.pid);
    if (program === undefined) throw new Error(`no process started by WebKitWebDriver for ${binary}`);
    return await use(session, program);
  } finally {
    driver.kill("SIGTERM");
    await sleep(500);
  }
}

/** Seeds the studio's library with one series through its own page, so start-up has a list to show. */
async function seed(display, studio, work) {
  await withProgram(display, studio, work, async (session) => {
    await createSeries(session);
    await session.delete().catch(() => undefined);
  });
}

async function measure(display, binary, ready, work) {
  return withProgram(display, binary, work, async (session, program) => {
    const startedMs = BOOT_MS + program[1].start * TICK_MS;
    // The first frame drawn once the page shows what it is for.
    let painted = null;
    while (painted === null) {
      painted = await session.executeAsync(
        `const [ready, done] = arguments;
         const found = [...document.querySelectorAll(ready.selector)].filter((element) => ready.text === undefined || element.textContent === ready.text);
         if (found.length === 0) { done(null); return; }
         requestAnimationFrame(() => setTimeout(() => done(performance.timeOrigin + performance.now()), 0));`,
        ready,
      );
      if (painted === null) await sleep(5);
    }
    await sleep(10_000);
    const pids = descendants(program[0], processTable());
    const pss = pids.reduce((total, pid) => total + pssKiB(pid), 0);
    await session.delete().catch(() => undefined);
    return { startMs: painted - startedMs, pssMiB: pss / 1024, processes: pids.length };
  });
}

const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];

async function main() {
  const display = await startXvfb();
  const studio = path.join(build, "bin", "quorvane-studio");
  const bare = path.join(build, "bin", "qv_bare_window");
  const STUDIO_READY = { selector: ".series-list button" };
  const BARE_READY = { selector: "p", text: "Quorvane" };
  const studioWork = newWorkFolder();
  const bareWork = newWorkFolder();
  await seed(display, studio, studioWork);
  const results = { studio: [], bare: [] };
  for (let round = 0; round < rounds; round += 1) {
    for (const [name, binary, ready, work] of [["bare", bare, BARE_READY, bareWork], ["studio", studio, STUDIO_READY, studioWork]]) {
      const result = await measure(display, binary, ready, work);
      results[name].push(result);
      console.log(`${name} round ${round + 1}: first paint ${result.startMs.toFixed(0)} ms after process start; PSS ${result.pssMiB.toFixed(1)} MiB over ${result.processes} processes`);
    }
  }
  const start = median(results.studio.map((r) => r.startMs)) / median(results.bare.map((r) => r.startMs));
  const studioPss = median(results.studio.map((r) => r.pssMiB));
  const pss = studioPss / median(results.bare.map((r) => r.pssMiB));
  console.log(`start: ${start.toFixed(2)}x the bare window (goal at most 1.3x)`);
  console.log(`idle PSS: ${pss.toFixed(2)}x the bare window, ${studioPss.toFixed(1)} MiB (goal at most 200 MB)`);
  for (const work of [studioWork, bareWork]) rmSync(work, { recursive: true, force: true });
}

main()
  .catch((error) => {
    console.error(error);
    process.exitCode = 1;
  })
  .finally(() => {
    for (const child of children) if (child.exitCode === null) child.kill("SIGTERM");
  });
