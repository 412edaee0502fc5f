// A closed window recovered: an episode's narration stalls at the speech provider, the studio
// process is killed, and on reopening the episode says what happened and resumes only the
// unfinished narration, then the later checkpoints, with real FFmpeg.
import { existsSync, mkdtempSync, readdirSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import os from "node:os";
import path from "node:path";
import { check, equal, log, saveScreenshot, sleep, startFakes, startStudio, step, waitUntil } from "../harness.mjs";
import { SCREENPLAY } from "../one-lamp.mjs";

export const name = "narration recovered after the studio was killed";
export const limitMs = 420_000;

const NOTICE = ".autopilot-notice";
const STOPPED = "Production stopped safely.";
const RECOVERY =
  "The app closed while voice was running. No worker is active now. Resume production to retry only this checkpoint; completed checkpoints remain saved.";

const NARRATIONS = ["Fog sits on the water.", "Ines lifts the only lamp.", "The island lights answer back."];

/** The story plan the fake model writes: three 10-second scenes, each with its own narration. */
function storyPlan() {
  const scene = (order) => ({
    order,
    title: `Scene ${order + 1}`,
    narration: NARRATIONS[order],
    durationSeconds: 10,
    visualPurpose: "Stakes",
    characterAction: "Steers",
    expression: "Calm",
    pose: "Standing",
    background: "Ferry deck",
    props: ["lamp"],
    cameraFraming: "Wide",
    cameraMotion: "push_in",
    artDirection: "Ink",
    imagePrompt: `Stick figure captain on a ferry, shot ${order + 1}`,
    animationPrompt: "Slow drift",
    negativePrompt: "photo",
    transition: "cut",
    soundEffect: "water",
    musicCue: "low strings",
    captionEmphasis: ["fog"],
  });
  return JSON.stringify({
    title: "One Lamp",
    premise: "The last ferry crosses in fog with one lamp.",
    audience: "Everyone",
    tone: "Quiet",
    goal: "Bring everyone home",
    visualStyle: "Ink on paper",
    continuityNotes: ["The lamp is always lit"],
    characters: [{ name: "Ines", role: "Captain", appearance: "Tall stick figure", personality: "Calm", clothing: "Cap", palette: ["#1d3557"], canonicalPrompt: "Stick figure captain in a cap" }],
    script: [
      { kind: "hook", title: "Fog", content: "Fog sits on the water." },
      { kind: "main", title: "Lamp", content: "Ines lifts the only lamp." },
      { kind: "payoff", title: "Home", content: "The island lights answer back." },
    ],
    scenes: [0, 1, 2].map(scene),
  });
}

export async function run({ build, display }) {
  const scratch = mkdtempSync(path.join(os.tmpdir(), "quorvane-plan-"));
  const plan = path.join(scratch, "plan.json");
  writeFileSync(plan, storyPlan());
  const screenplay = path.join(scratch, "one-lamp.md");
  writeFileSync(screenplay, SCREENPLAY);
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

async function heading(page, title) {
  await waitUntil(async () => (await page.textOf("h1")) === title, `the page "${title}"`);
}

async function stepStatus(page, stage) {
  return page.execute(
    `const steps = [...document.querySelectorAll(".production-timeline .production-step")];
     const found = steps.find((li) => li.querySelector("strong")?.firstChild?.textContent?.trim().toLowerCase() === arguments[0]);
     return found === undefined ? null : found.className;`,
    stage,
  );
}

/** The notice and each step's classes and text, for the output when a wait fails. */
async function situation(page) {
  return page.execute(
    `return { notice: document.querySelector(".autopilot-notice")?.textContent,
              steps: [...document.querySelectorAll(".production-step")].map((li) => li.className + ": " + li.querySelector("small")?.textContent) };`,
  );
}

async function waitStep(page, stage, status, timeoutMs) {
  try {
    await waitUntil(async () => (await stepStatus(page, stage))?.split(" ").includes(status), `${stage} ${status}`, timeoutMs);
  } catch (error) {
    throw new Error(`${error.message}; ${JSON.stringify(await situation(page))}`);
  }
}

async function untilTheKill(studio, fakes, hold, speechState) {
  const page = await studio.open();

  await step("the OpenAI and Runware keys are stored in the private keyring", async () => {
    await page.reply("store_openai_api_key", { apiKey: "sk-test-journey-0000000000000000" });
    await page.reply("store_runware_api_key", { apiKey: "rw-test-journey-000000000000" });
  });

  await step("a series with Ines locked in her own voice and a 30-second episode are created", async () => {
    await page.type("Series name", "Night Ferry");
    await (await page.button("Create series →")).click();
    await heading(page, "Series Bible");
    await (await page.css(".inline-add input")).sendKeys("Ines");
    await (await page.button("Add character")).click();
    await page.waitText("1 character");
    // Ines, locked so the plan keeps her, speaks in her own voice: the narration has a segment per turn.
    const lock = await page.css(".lock-toggle input");
    if (!(await lock.property("checked"))) await lock.click();
    const voice = await page.css(".character-card select");
    await (await page.css(".character-card select option[value='coral']")).click();
    await waitUntil(async () => (await voice.property("value")) === "coral", "the coral voice");
    await (await page.button("Save series bible")).click();
    await (await page.button("Episode Producer")).click();
    await heading(page, "Episode Producer");
    await page.type("What should this episode be about?", "The last ferry crosses in fog with one lamp.");
    await page.type("Target length", "0.5");
    await (await page.button("Create episode →")).click();
    await page.button("Start automatic production");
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
    await (await page.xpath("//div[contains(@class,'series-list')]/button[.//strong[normalize-space()='Night Ferry']]")).click();
    await heading(page, "Episode Producer");
    const firstEpisode = await page.xpath("//nav[contains(@class,'episode-picker')]/button");
    await firstEpisode.click();
    try {
      await page.waitText(STOPPED);
      await page.waitText(RECOVERY);
    } catch (error) {
      throw new Error(`${error.message}; ${JSON.stringify(await situation(page))}`);
    }
    check((await stepStatus(page, "voice"))?.includes("failed"), `voice step: ${await stepStatus(page, "voice")}`);
  });

  await step("Resume production runs voice as attempt 2 without asking again for the finished segment, then the later checkpoints", async () => {
    await (await page.button("Resume production")).click();
    await waitStep(page, "voice", "complete", 120_000);
    const after = answeredInputs(speechState).slice(beforeKill.length);
    log(`# narration answered before the kill: ${JSON.stringify(beforeKill)}; after: ${JSON.stringify(after)}`);
    equal(beforeKill.length, 1, "segments finished before the kill");
    check(after.length > 0 && after.every((input) => !beforeKill.includes(input)), "a finished segment was requested again");
    await waitStep(page, "thumbnail", "complete", 180_000);
    equal((await stepStatus(page, "editing")).split(" ").includes("complete"), true, "editing complete");
    const series = (await page.reply("list_library_items", { kind: "series", parentId: null })).find((item) => item.name === "Night Ferry");
    const [item] = await page.reply("list_library_items", { kind: "episode", parentId: series.id });
    const episode = (await page.reply("load_library_item", { id: item.id })).payload;
    equal(episode.steps.find((saved) => saved.stage === "voice").attempt, 2, "the voice attempt");
  });

  // The keyring is shared by the journeys of one run: leave it as it was found.
  for (const command of ["delete_openai_api_key", "delete_runware_api_key"]) await page.invoke(command, {});
  await page.close();
}
