#!/usr/bin/env node
// A creator's day with the studio as it ships: the release program (built without any test seam)
// opens with its real pages and stays on them, an imported outline is saved whole through the
// library, and ending the studio during a render leaves no FFmpeg running.
//
//   node tests/e2e/trusted_studio.mjs [release build folder]
//
// Prints one line per step and ends with "e2e trusted studio: N passed, M failed".
import { execFileSync } from "node:child_process";
import { chmodSync, existsSync, mkdtempSync, writeFileSync } from "node:fs";
import os from "node:os";
import path from "node:path";
import { pathToFileURL } from "node:url";
import { BRIDGE, check, log, openWindow, Page, removeFolder, root, sleep, startDriver, startXvfb, step, stopChildren, studioEnv, tally } from "./harness.mjs";

const build = path.resolve(root, process.argv[2] ?? "build-release");
const studio = path.join(build, "bin", "quorvane-studio");
const APP_ORIGIN = "quorvane://localhost";
const HARNESS_LIMIT_MS = 450_000;  // stops a hang only; a busy 2-core machine is slow
const MARKER = `qv-e2e-slow-ffmpeg-${process.pid}`;  // this run's own stand-in FFmpeg

let workDir;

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
  const session = await openWindow(base, studio, 120000);
  const page = new Page(session);
  await step("the release studio opens its window with its real pages", async () => {
    const url = await session.url();
    check(url.startsWith(APP_ORIGIN), `the window shows ${url}`);
    const text = await session.execute("return document.body.innerText;");
    check(!text.includes("This build has no pages"), "the placeholder page is shown");
    const health = await page.invoke("health", {});
    check(health.ok && health.value === "Quorvane native core ready", `health answered ${JSON.stringify(health)}`);
  });

  await step("the window stays on the studio's pages when a page asks for about:blank", async () => {
    await session.execute("window.location.href = 'about:blank'; return true;");
    await sleep(500);
    const url = await session.url();
    check(url.startsWith(APP_ORIGIN), `the window went to ${url}`);
    const health = await page.invoke("health", {});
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

  await step("ending the studio with SIGTERM during a render leaves no FFmpeg running", async () => {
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
    // Wide bounds: each ends as soon as what it waits for has happened.
    check(await until(() => pidsWith(MARKER).length > 0, 120000), "the render never started");
    const studios = pidsWith(studio);
    check(studios.length > 0, "the studio process was not found");
    for (const pid of studios) process.kill(pid, "SIGTERM");
    const clean = await until(() => pidsWith(MARKER).length === 0, 60000);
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
  // The studio as it ships: none of the test seams' variables reach it.
  const env = studioEnv(display, workDir);
  for (const name of Object.keys(env)) if (/^(QUORVANE_TEST|QV_TEST)_/.test(name)) delete env[name];
  const { base } = await startDriver(env);
  await releaseJourney(base);
  await step("the web view's cache is under the cache folder, not the data folder", async () => {
    check(existsSync(path.join(workDir, "cache", "com.quorvane.studio", "webview")), "no cache under XDG_CACHE_HOME");
    check(!existsSync(path.join(workDir, "data", "com.quorvane.studio", "webview-cache")), "a cache in the data folder");
  });
  const { passed, failed } = tally();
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
  .then(async (code) => {
    clearTimeout(limit);
    stopChildren();
    if (workDir) await removeFolder(workDir);
    process.exit(code);
  });

