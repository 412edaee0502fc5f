#!/usr/bin/env node
// A creator's day with the studio as it ships: the release program (built without any test seam)
// opens with its real pages and stays on them, an imported outline is saved whole through the
// library, and ending the studio during a render leaves no FFmpeg running.
//
//   node tests/e2e/trusted_studio.mjs [release build folder]
//
// Prints one line per step and ends with "e2e trusted studio: N passed, M failed".
import { execFileSync, spawn } from "node:child_process";
import { chmodSync, existsSync, mkdtempSync, rmSync, writeFileSync } from "node:fs";
import net from "node:net";
import os from "node:os";
import path from "node:path";
import { fileURLToPath, pathToFileURL } from "node:url";
import { Session, waitForDriver } from "./webdriver.mjs";

const here = path.dirname(fileURLToPath(import.meta.url));
const root = path.resolve(here, "../..");
const build = path.resolve(root, process.argv[2] ?? "build-release");
const studio = path.join(build, "bin", "quorvane-studio");
const BRIDGE = "__QUORVANE_BRIDGE__";
const APP_ORIGIN = "quorvane://localhost";
const HARNESS_LIMIT_MS = 180_000;
const MARKER = "qv-e2e-slow-ffmpeg";

const children = [];
const results = [];
let workDir;

const log = (line) => process.stdout.write(line + "\n");
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

function check(condition, message) {
  if (!condition) throw new Error(message);
}

async function step(name, fn) {
  try {
    await fn();
    results.push(true);
    log(`ok - ${name}`);
  } catch (error) {
    results.push(false);
    log(`not ok - ${name}: ${error?.message ?? error}`);
  }
}

function startChild(command, args, options) {
  const child = spawn(command, args, options);
  children.push(child);
  return child;
}

function stopChildren() {
  for (const child of children.reverse()) {
    if (child.exitCode === null && child.signalCode === null) child.kill("SIGTERM");
  }
}

function startXvfb() {
  return new Promise((resolve, reject) => {
    const xvfb = startChild("Xvfb", ["-displayfd", "3", "-screen", "0", "1920x1080x24", "-nolisten", "tcp"], {
      stdio: ["ignore", "ignore", "ignore", "pipe"],
    });
    let text = "";
    xvfb.stdio[3].on("data", (chunk) => {
      text += chunk.toString();
      if (text.includes("\n")) resolve(`:${text.trim()}`);
    });
    xvfb.on("error", reject);
    xvfb.on("exit", (code) => reject(new Error(`Xvfb ended early (${code})`)));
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

async function openStudio(base) {
  const session = await Session.create(base, { "webkitgtk:browserOptions": { binary: studio, args: ["--automation"] } });
  await session.setTimeouts({ script: 30000 });
  const deadline = Date.now() + 20000;
  for (;;) {
    const ready = await session.execute(
      "const root = document.getElementById('root'); return document.readyState === 'complete' && !!root && root.childElementCount > 0;",
    );
    if (ready) return session;
    if (Date.now() > deadline) throw new Error("the page did not render");
    await sleep(100);
  }
}

function invoke(session, name, args) {
  return session.executeAsync(
    `const [bridge, name, args, done] = arguments;
     window[bridge].invoke(name, args).then(
       (value) => done({ ok: true, value }),
       (error) => done({ ok: false, value: String(error) }));`,
    BRIDGE,
    name,
    args,
  );
}

// The pids of processes whose command line holds `text` (this user's only).
function pidsWith(text) {
  try {
    return execFileSync("pgrep", ["-u", String(process.getuid()), "-f", text], { encoding: "utf8" })
      .split("\n")
      .filter((line) => line !== "")
      .map(Number);
  } catch {
    return [];
  }
}

async function until(condition, ms) {
  const deadline = Date.now() + ms;
  while (Date.now() < deadline) {
    if (condition()) return true;
    await sleep(50);
  }
  return condition();
}

// The page modules of the import and the library, bundled for the window from their sources.
async function pageModulesBundle() {
  const { rolldown } = await import(pathToFileURL(path.join(root, "web", "node_modules", "rolldown", "dist", "index.mjs")));
  const entry = path.join(workDir, "import-journey.ts");
  const src = (file) => JSON.stringify(path.join(root, "web", "src", file));
  writeFileSync(
    entry,
    `import { importSeasonOutline } from ${src("production/imports.ts")};
     import { loadEpisode, saveEpisodeRecord, saveSeriesRecord } from ${src("bridge/library.ts")};
     import { appBridge } from ${src("bridge/command-bridge.ts")};
     (window as any).__qvImportJourney = async (text: string) => {
       const { series, episodes } = importSeasonOutline(text);
       await saveSeriesRecord(appBridge, series);
       await saveEpisodeRecord(appBridge, episodes[0]!);
       const loaded = await loadEpisode(appBridge, episodes[0]!.id);
       return { cut: episodes[0]!.idea, loaded: loaded.idea };
     };`,
  );
  const bundle = await rolldown({ input: entry, cwd: path.join(root, "web"), logLevel: "silent" });
  const { output } = await bundle.generate({ format: "iife" });
  await bundle.close();
  return output[0].code;
}

async function releaseJourney(base) {
  const session = await openStudio(base);
  await step("the release studio opens its window with its real pages", async () => {
    const url = await session.url();
    check(url.startsWith(APP_ORIGIN), `the window shows ${url}`);
    const text = await session.execute("return document.body.innerText;");
    check(!text.includes("This build has no pages"), "the placeholder page is shown");
    const health = await invoke(session, "health", {});
    check(health.ok && health.value === "Quorvane native core ready", `health answered ${JSON.stringify(health)}`);
  });

  await step("the window stays on the studio's pages when a page asks for about:blank", async () => {
    await session.execute("window.location.href = 'about:blank'; return true;");
    await sleep(500);
    const url = await session.url();
    check(url.startsWith(APP_ORIGIN), `the window went to ${url}`);
    const health = await invoke(session, "health", {});
    check(health.ok, "commands are refused after the navigation attempt");
  });

  await step("an outline episode of 12,000 units ending in an emoji is cut whole and saved by the library", async () => {
    const code = await pageModulesBundle();
    await session.execute(`${code}; return true;`);
    const idea = `${"i".repeat(11_999)}😀 and the night goes on`;
    const outline = `# SERIES 3: **Night Shift**\n${"The harbour wakes at night. ".repeat(5)}\n# EPISODE 1\n${idea}\n`;
    const answer = await session.executeAsync(
      `const [text, done] = arguments;
       window.__qvImportJourney(text).then((v) => done({ ok: true, v }), (e) => done({ ok: false, v: String(e) }));`,
      outline,
    );
    check(answer.ok, `the save was refused: ${answer.v}`);
    check(answer.v.cut === "i".repeat(11_999), `the idea was cut to ${answer.v.cut.length} units`);
    check(answer.v.loaded === answer.v.cut, "the library gave back another idea");
  });

  await step("ending the studio with SIGTERM during a render leaves no FFmpeg running (2 s)", async () => {
    const media = path.join(workDir, "media");
    execFileSync("mkdir", ["-p", media]);
    execFileSync("ffmpeg", ["-hide_banner", "-loglevel", "error", "-nostdin", "-y", "-f", "lavfi", "-i",
      "color=c=gray:s=64x64", "-frames:v", "1", "-update", "1", path.join(media, "scene.png")]);
    // FFmpeg for the version and decode checks; for the render itself a stand-in that never ends.
    const slow = path.join(workDir, "slow-ffmpeg");
    writeFileSync(slow, `#!/bin/bash
if [ "$1" = -version ]; then exec ffmpeg "$@"; fi
for last; do :; done
if [ "$last" = - ]; then exec ffmpeg "$@"; fi
exec -a ${MARKER} sleep 600
`);
    chmodSync(slow, 0o755);
    await session.execute(
      `window[arguments[0]].invoke("render_export", arguments[1]).catch(() => {}); return true;`,
      BRIDGE,
      {
        request: {
          scenes: [{ sourcePath: path.join(media, "scene.png"), durationSeconds: 2, motion: "still" }],
          outputPath: path.join(media, "episode.mp4"),
          preset: "delivery1080p24",
          project: { projectId: "night-shift", projectTitle: "Night Shift" },
          ffmpegPath: slow,
        },
      },
    );
    check(await until(() => pidsWith(MARKER).length > 0, 20000), "the render never started");
    const studios = pidsWith(studio);
    check(studios.length > 0, "the studio process was not found");
    for (const pid of studios) process.kill(pid, "SIGTERM");
    const clean = await until(() => pidsWith(MARKER).length === 0, 2000);
    const left = pidsWith(MARKER);
    for (const pid of left) process.kill(pid, "SIGKILL");
    check(clean, `FFmpeg children still running: ${left.join(", ")}`);
  });
  await session.delete().catch(() => {});
}

async function main() {
  check(existsSync(studio), `${studio} was not built (bash scripts/build.sh ${path.basename(build)} release)`);
  workDir = mkdtempSync(path.join(os.tmpdir(), "quorvane-e2e-trusted-"));
  const display = await startXvfb();
  const env = { ...process.env };
  delete env.WAYLAND_DISPLAY;
  for (const name of Object.keys(env)) if (/^(QUORVANE_TEST|QV_TEST)_/.test(name)) delete env[name];
  Object.assign(env, {
    DISPLAY: display,
    GDK_BACKEND: "x11",
    NO_AT_BRIDGE: "1",
    HOME: workDir,
    XDG_DATA_HOME: path.join(workDir, "data"),
    XDG_CONFIG_HOME: path.join(workDir, "config"),
    XDG_CACHE_HOME: path.join(workDir, "cache"),
  });
  const port = await freePort();
  startChild("WebKitWebDriver", [`--port=${port}`], { env, stdio: ["ignore", "ignore", "inherit"] });
  const base = `http://127.0.0.1:${port}`;
  await waitForDriver(base);
  await releaseJourney(base);
  await step("the web view's cache is under the cache folder, not the data folder", async () => {
    check(existsSync(path.join(workDir, "cache", "com.quorvane.studio", "webview")), "no cache under XDG_CACHE_HOME");
    check(!existsSync(path.join(workDir, "data", "com.quorvane.studio", "webview-cache")), "a cache in the data folder");
  });
  const passed = results.filter(Boolean).length;
  const failed = results.length - passed;
  log(`e2e trusted studio: ${passed} passed, ${failed} failed`);
  return failed === 0 ? 0 : 1;
}

const limit = setTimeout(() => {
  log("not ok - the journeys did not finish in time");
  stopChildren();
  process.exit(1);
}, HARNESS_LIMIT_MS);

main()
  .catch((error) => {
    log(`not ok - harness: ${error?.stack ?? error}`);
    return 1;
  })
  .then((code) => {
    clearTimeout(limit);
    stopChildren();
    if (workDir) rmSync(workDir, { recursive: true, force: true });
    process.exit(code);
  });

