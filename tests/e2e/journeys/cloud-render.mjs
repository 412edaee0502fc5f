// Cloud render approved and declined: with the Runpod key stored and "Use Cloud Render by default"
// on, a 30-second screenplay episode is edited on a Pod of the kit's fake Runpod (the approval
// dialog answered "Create Pod"), and another episode, whose approval is declined, falls back to a
// local FFmpeg cut without a second Pod being created.
import { spawnSync } from "node:child_process";
import { existsSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import https from "node:https";
import os from "node:os";
import path from "node:path";
import { check, equal, log, startFakes, startStudio, step, waitUntil } from "../harness.mjs";
import { SCREENPLAY, writeOneLamp } from "../one-lamp.mjs";
import { createEpisode, createSeriesWithInes, heading, openSeries, productionEnds, saveOpenAiAndRunwareKeys } from "../production.mjs";

export const name = "cloud render approved, then declined with a local fallback";
export const limitMs = 420_000;

const NOTICE = ".autopilot-notice";
const DECLINED = "Cloud cost was not approved. Falling back to local FFmpeg without creating a Pod.";
const SERIES = "Harbour Lights";

/**
 * The MP4 the fake worker hands back, made by FFmpeg as the 1080p30 delivery preset. The studio
 * retimes the three scenes to the fake narration (4 + 4 + 3 s, two crossfades), so the cut it
 * accepts lasts 9 seconds.
 */
function workerOutput(file) {
  const made = spawnSync(
    "ffmpeg",
    ["-v", "error", "-y", "-f", "lavfi", "-i", "color=c=navy:s=1920x1080:r=30:d=9", "-f", "lavfi", "-i", "sine=frequency=330:sample_rate=48000:duration=9",
      "-ac", "2", "-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p", "-color_range", "tv", "-colorspace", "bt709",
      "-color_primaries", "bt709", "-color_trc", "bt709", "-c:a", "aac", "-ar", "48000", "-shortest", file],
    { encoding: "utf8" },
  );
  check(made.status === 0, `ffmpeg: ${made.stderr}`);
}

/** Sets one behaviour of the fake Runpod through its control path. */
function controlRunpod(fakes, what, body) {
  return new Promise((resolve, reject) => {
    const request = https.request(
      {
        host: "127.0.0.1",
        port: fakes.port,
        servername: "localhost",
        method: "POST",
        path: `/__fake/runpod/${what}`,
        headers: { host: "localhost", "content-length": Buffer.byteLength(body) },
        ca: readFileSync(fakes.env.QUORVANE_TEST_CA_FILE),
      },
      (response) => {
        response.resume();
        response.on("end", () => (response.statusCode === 200 ? resolve() : reject(new Error(`fake control ${what}: ${response.statusCode}`))));
      },
    );
    request.on("error", reject);
    request.end(body);
  });
}

const podCreates = (fakes) => fakes.requests().filter((line) => /^POST \/v1\/pods(\?|$)/.test(line)).length;

export async function run({ build, display }) {
  const scratch = mkdtempSync(path.join(os.tmpdir(), "quorvane-cloud-"));
  const { plan, screenplay } = writeOneLamp(scratch);
  const mp4 = path.join(scratch, "worker.mp4");
  workerOutput(mp4);
  // Waits of the native side run 50 times faster; the page polls its cloud job every 5 s.
  const fakes = await startFakes({ build, fakes: [`openai-responses=plan=${plan}`, "runware", "openai-speech", `runpod=${mp4}`], timeScale: 50 });
  const bundleSha = path.join(fakes.dir, "pki", "runpod", "bundle.sha256");
  let studio;
  try {
    await waitUntil(() => existsSync(bundleSha) && readFileSync(bundleSha, "utf8").trim(), "the fake worker bundle");
    // About 20 s of rendering at the time scale, so the page's polls see the job render.
    await controlRunpod(fakes, "render", "200");
    studio = await startStudio({
      build,
      display,
      env: { ...fakes.env, QUORVANE_TEST_WORKER_BUNDLE_SHA256: readFileSync(bundleSha, "utf8").trim() },
      // Each episode: the screenplay import, then its cost approval, answered "Create Pod" (button 0)
      // for the first and "Use local / stop" (button 1) for the second.
      dialogReplies: `accept:${screenplay};button:0;accept:${screenplay};button:1`,
    });
    const page = await studio.open();
    try {
      await journey(page, fakes, screenplay);
    } finally {
      // The keyring is shared by the journeys of one run: leave it as it was found.
      for (const command of ["delete_openai_api_key", "delete_runware_api_key", "delete_runpod_api_key"]) await page.invoke(command, {});
      await page.close();
    }
  } finally {
    await studio?.stop();
    fakes.stop();
    rmSync(scratch, { recursive: true, force: true });
  }
}

/** Keeps every state the cloud panel shows: its title, percentage and progress bar value. */
function recordCloudPanel(page) {
  return page.execute(
    `const seen = (window.__qvCloud = []);
     const note = () => {
       const panel = document.querySelector(".cloud-job-progress");
       if (panel === null) return;
       const entry = { title: panel.querySelector(".cloud-job-progress-header strong")?.textContent ?? "",
                       percent: panel.querySelector(".cloud-job-progress-header > span")?.textContent ?? "",
                       value: panel.querySelector("progress")?.value ?? null };
       const last = seen[seen.length - 1];
       if (last === undefined || last.title !== entry.title || last.percent !== entry.percent) seen.push(entry);
     };
     note();
     new MutationObserver(note).observe(document.body, { subtree: true, childList: true, characterData: true, attributes: true });`,
  );
}

/** Imports the locked screenplay into the open episode and waits for the import's own notice. */
async function importScreenplay(page) {
  await page.recordTexts(NOTICE);
  await (await page.button("Import locked screenplay…")).click();
  // The notice of an earlier action may still be showing: wait for the import's own.
  const notice = await waitUntil(async () => {
    const text = await page.textOf(NOTICE);
    return text !== null && text.startsWith("Locked the full authored screenplay") ? text : false;
  }, "the import notice");
  check(notice.startsWith("Locked the full authored screenplay"), `import notice: ${notice}`);
}

async function journey(page, fakes, screenplay) {
  await step("a series with Ines locked in her own voice and a 30-second episode are created", async () => {
    await createSeriesWithInes(page, SERIES);
    await createEpisode(page, "The last ferry crosses in fog with one lamp.");
  });

  await step("the OpenAI, Runware and Runpod keys are stored and Use Cloud Render by default is on (Providers)", async () => {
    await (await page.button("Providers")).click();
    await heading(page, "Providers");
    await saveOpenAiAndRunwareKeys(page, { openai: "sk-test-cloud-0000000000000000", runware: "rw-test-cloud-000000000000" });
    await page.type("Runpod API key", "rpa_TESTKEY0123456789abcdef");
    await (await page.css(".cloud-render-card button.primary")).click();
    await waitUntil(async () => (await page.textOf(".cloud-render-card"))?.includes("API key saved"), "the Runpod key saved");
    const cloud = await page.xpath("//label[normalize-space()='Use Cloud Render by default']/input");
    if (!(await cloud.property("checked"))) await cloud.click();
    await waitUntil(() => cloud.property("checked"), "Cloud Render on");
    const stored = await page.execute("return Object.values({ ...localStorage }).find((value) => value.includes('enabledByDefault')) ?? null;");
    check(stored !== null && JSON.parse(stored).enabledByDefault === true, `stored preferences ${stored}`);
    const keys = await page.reply("check_runpod_api_key", {});
    log(`# check_runpod_api_key: ${JSON.stringify(keys)}`);
  });

  await step("the 30-second timed screenplay is locked into the episode", async () => {
    await (await page.button("Episode Producer")).click();
    await heading(page, "Episode Producer");
    await (await page.xpath("//nav[contains(@class,'episode-picker')]/button")).click();
    await waitUntil(async () => (await page.textOf(NOTICE))?.startsWith("Opened "), "the episode opened");
    await importScreenplay(page);
  });

  await step('approved with "Create Pod", editing renders on the Pod: "Cloud Render · rendering" with its progress, termination verified with its cost', async () => {
    await recordCloudPanel(page);
    await page.recordTexts(NOTICE);
    await (await page.button("Start automatic production")).click();
    const editing = await productionEnds(page, "editing", 300_000);
    log(`# editing: ${editing.text}`);
    // The page polls its cloud job every 5 s, so the step can end before the panel shows the job's
    // end state; the step's own text below is what proves the completed, verified render.
    const panel = await page.execute("return window.__qvCloud;");
    log(`# cloud panel: ${JSON.stringify(panel.map((entry) => `${entry.title} ${entry.percent}`))}`);
    const rendering = panel.filter((entry) => entry.title === "Cloud Render · rendering");
    check(rendering.length > 0, `the panel never showed rendering: ${JSON.stringify(panel)}`);
    check(rendering.every((entry) => /^\d+%$/.test(entry.percent) && typeof entry.value === "number"), `rendering progress ${JSON.stringify(rendering)}`);
    check(!panel.some((entry) => /failed|cancel/.test(entry.title)), `the panel: ${JSON.stringify(panel)}`);
    check(
      /cloud render completed, local SHA-256\/FFprobe validation passed, and Pod termination was verified \(estimated accrued provider cost \$\d+\.\d\d\)\.( Scene timing was automatically retimed [^]*)?$/.test(editing.text),
      `editing step: ${editing.text}`,
    );
    equal(podCreates(fakes), 1, "Pods created");
    // The run goes on to the thumbnail; it ends before the second episode is made.
    await page.waitRecorded(NOTICE, "Production is complete. YouTube upload was skipped because automatic publishing is off.", 120_000);
  });

  await step("on another episode the declined dialog falls back to a local FFmpeg cut without creating a Pod", async () => {
    await (await page.button("Library")).click();
    await openSeries(page, SERIES);
    await heading(page, "Episode Producer");
    await createEpisode(page, "Tomas finds a passenger who never bought a ticket.");
    // Its own screenplay (the dialog hands back the same file), one turn longer: an identical cut
    // would have the first episode's source fingerprint, and so its cloud job.
    writeFileSync(screenplay, SCREENPLAY.replace("TOMAS: We made it home again.\n", "TOMAS: We made it home again.\n\nINES: Tie her up, Tomas.\n"));
    await importScreenplay(page);
    const before = podCreates(fakes);
    await page.recordTexts(NOTICE);
    await (await page.button("Start automatic production")).click();
    const editing = await productionEnds(page, "editing", 300_000);
    log(`# editing: ${editing.text}`);
    await page.waitRecorded(NOTICE, DECLINED, 1000);
    check(!/cloud|Pod/.test(editing.text), `editing step: ${editing.text}`);
    equal(podCreates(fakes) - before, 0, "Pods created after the decline");
    equal(podCreates(fakes), 1, "Pods created in the journey");
  });
}
