// A closed window recovered: an episode's narration stalls at the speech provider, the studio
// process is killed, and on reopening the episode says what happened and resumes only the
// unfinished narration, then the later checkpoints, with real FFmpeg.
import { existsSync, mkdtempSync, readdirSync, readFileSync, rmSync } from "node:fs";
import os from "node:os";
import path from "node:path";
import { check, equal, log, saveScreenshot, sleep, startFakes, startStudio, step, waitUntil } from "../harness.mjs";
import { writeOneLamp } from "../one-lamp.mjs";
import { createEpisode, createSeriesWithInes, explained, heading, openSeries, productionStep, storedSeries, waitStep } from "../production.mjs";

export const name = "narration recovered after the studio was killed";
export const limitMs = 420_000;

const NOTICE = ".autopilot-notice";
const STOPPED = "Production stopped safely.";
const RECOVERY =
  "The app closed while voice was running. No worker is active now. Resume production to retry only this checkpoint; completed checkpoints remain saved.";

const NARRATIONS = ["Fog sits on the water.", "Ines lifts the only lamp.", "The island lights answer back."];

export async function run({ build, display }) {
  const scratch = mkdtempSync(path.join(os.tmpdir(), "quorvane-plan-"));
  // The plan narrates its scenes, and titles its script parts, in words of its own.
  const { plan, screenplay } = writeOneLamp(scratch, { lines: NARRATIONS, titles: ["Fog", "Lamp", "Home"] });
  // The speech fake answers the first narration request and holds the rest while its hold file exists.
  const fakes = await startFakes({ build, fakes: [`openai-responses=plan=${plan}`, "runware", "openai-speech=stall-after=1"], timeScale: 0.001 });
  const speechState = path.join(fakes.dir, "pki", "openai-speech");
  const hold = path.join(speechState, "hold");
  const studio = await startStudio({ build, display, env: fakes.env, dialogReplies: `accept:${screenplay}` });
  try {
    await untilTheKill(studio, fakes, hold, speechState);
    const beforeKill = answeredInputs(speechState);
    rmSync(hold, { force: true });
    await afterReopening(studio, fakes, speechState, beforeKill);
  } finally {
    await studio.stop();
    fakes.stop();
    rmSync(scratch, { recursive: true, force: true });
  }
}

/** The narration texts the speech fake has answered, in order (it records each answered request). */
function answeredInputs(stateDir) {
  if (!existsSync(stateDir)) return [];
  return readdirSync(stateDir)
    .filter((file) => /^body-\d+\.json$/.test(file))
    .sort()
    .map((file) => JSON.parse(readFileSync(path.join(stateDir, file), "utf8")).input);
}

async function untilTheKill(studio, fakes, hold, speechState) {
  const page = await studio.open();

  await step("the OpenAI and Runware keys are stored in the private keyring", async () => {
    await page.reply("store_openai_api_key", { apiKey: "sk-test-journey-0000000000000000" });
    await page.reply("store_runware_api_key", { apiKey: "rw-test-journey-000000000000" });
  });

  await step("a series with Ines locked in her own voice and a 30-second episode are created", async () => {
    await createSeriesWithInes(page, "Night Ferry");
    await createEpisode(page, "The last ferry crosses in fog with one lamp.");
  });

  await step("the 30-second timed screenplay is imported into the episode", async () => {
    await page.recordTexts(NOTICE);
    await (await page.button("Import locked screenplay…")).click();
    const notice = await waitUntil(async () => {
      const text = await page.textOf(NOTICE);
      return text !== null && text !== "Episode created. Review the cost cap, then start production." ? text : false;
    }, "the import notice");
    log(`# ${notice}`);
  });

  await step("production runs to voice, whose later requests stall at the fake speech endpoint", async () => {
    await page.recordTexts(NOTICE);
    await (await page.button("Start automatic production")).click();
    await waitStep(page, "voice", "running", 180_000);
    await waitUntil(() => answeredInputs(speechState).length >= 1, "the first narration segment", 60_000);
    // The other segments are on their way to the fake, which holds them.
    await sleep(3000);
    check(existsSync(hold), "the speech fake holds its requests");
    equal(answeredInputs(speechState).length, 1, "segments answered before the kill");
    await waitStep(page, "voice", "running", 1000);
    // The Episode Producer with a running step, at the window's usual and minimum sizes.
    await saveScreenshot(studio, page, "episode-producer-running-1440x900");
    await page.session.setWindowRect({ width: 960, height: 650 });
    await waitUntil(async () => (await page.execute("return window.innerWidth;")) === 960, "the minimum width");
    await saveScreenshot(studio, page, "episode-producer-running-960x650");
  });

  await step("the studio process is killed (SIGKILL) while voice is running", async () => {
    const pids = await studioPids(studio);
    check(pids.length > 0, "no studio process found");
    for (const pid of pids) process.kill(pid, "SIGKILL");
    await waitUntil(async () => (await studioPids(studio)).length === 0, "the studio process to end");
    await page.close().catch(() => undefined);
  });
}

/** The studio processes started for this journey (their HOME is the journey's folder). */
async function studioPids(studio) {
  const { readdirSync, readFileSync } = await import("node:fs");
  const pids = [];
  for (const entry of readdirSync("/proc")) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      const cmd = readFileSync(`/proc/${entry}/cmdline`, "utf8").split("\0");
      if (path.basename(cmd[0] ?? "") !== "quorvane-studio") continue;
      const environ = readFileSync(`/proc/${entry}/environ`, "utf8").split("\0");
      if (environ.includes(`HOME=${studio.workDir}`)) pids.push(Number(entry));
    } catch {
      // A process that ended meanwhile.
    }
  }
  return pids;
}

async function afterReopening(studio, fakes, speechState, beforeKill) {
  const page = await studio.open();

  await step("on reopening the episode shows the interrupted voice under Production stopped safely.", async () => {
    await openSeries(page, "Night Ferry");
    await heading(page, "Episode Producer");
    const firstEpisode = await page.xpath("//nav[contains(@class,'episode-picker')]/button");
    await firstEpisode.click();
    await explained(page, async () => {
      await page.waitText(STOPPED);
      await page.waitText(RECOVERY);
    });
    const voice = await productionStep(page, "voice");
    check(voice?.classes.includes("failed"), `voice step: ${JSON.stringify(voice)}`);
  });

  await step("Resume production runs voice as attempt 2 without asking again for the finished segment, then the later checkpoints", async () => {
    await (await page.button("Resume production")).click();
    await waitStep(page, "voice", "complete", 120_000);
    const after = answeredInputs(speechState).slice(beforeKill.length);
    log(`# narration answered before the kill: ${JSON.stringify(beforeKill)}; after: ${JSON.stringify(after)}`);
    equal(beforeKill.length, 1, "segments finished before the kill");
    check(after.length > 0 && after.every((input) => !beforeKill.includes(input)), "a finished segment was requested again");
    await waitStep(page, "thumbnail", "complete", 180_000);
    equal((await productionStep(page, "editing")).classes.includes("complete"), true, "editing complete");
    const series = await storedSeries(page, "Night Ferry");
    const [item] = await page.reply("list_library_items", { kind: "episode", parentId: series.id });
    const episode = (await page.reply("load_library_item", { id: item.id })).payload;
    equal(episode.steps.find((saved) => saved.stage === "voice").attempt, 2, "the voice attempt");
  });

  // The keyring is shared by the journeys of one run: leave it as it was found.
  for (const command of ["delete_openai_api_key", "delete_runware_api_key"]) await page.invoke(command, {});
  await page.close();
}
