// The automatic producer's pages as the producing journeys drive them: headings, series and
// episodes made and opened, keys saved on Providers, the library read back through the bridge, and
// the Episode Producer's production steps read and waited for, with what the page showed when a
// wait fails.
import { check, sleep, waitUntil, xpathText } from "./harness.mjs";

/** Waits until the page's heading is `title`. */
export async function heading(page, title) {
  await waitUntil(async () => (await page.textOf("h1")) === title, `the page "${title}"`);
}

/** Opens a saved series from the Library's list. */
export async function openSeries(page, name) {
  await (await page.xpath(`//div[contains(@class,'series-list')]/button[.//strong[normalize-space()=${xpathText(name)}]]`)).click();
}

/**
 * Creates the series `name` with Ines locked in the coral voice (so the plan keeps her and the
 * narration has a segment per turn of the screenplay), saves its bible and opens the Episode Producer.
 */
export async function createSeriesWithInes(page, name) {
  await page.type("Series name", name);
  await (await page.button("Create series →")).click();
  await heading(page, "Series Bible");
  await (await page.css(".inline-add input")).sendKeys("Ines");
  await (await page.button("Add character")).click();
  await page.waitText("1 character");
  const lock = await page.css(".lock-toggle input");
  if (!(await lock.property("checked"))) await lock.click();
  const voice = await page.css(".character-card select");
  await (await page.css(".character-card select option[value='coral']")).click();
  await waitUntil(async () => (await voice.property("value")) === "coral", "the coral voice");
  await (await page.button("Save series bible")).click();
  await (await page.button("Episode Producer")).click();
  await heading(page, "Episode Producer");
}

/** Creates a 30-second episode about `idea` on the Episode Producer and waits for its start button. */
export async function createEpisode(page, idea) {
  await page.type("What should this episode be about?", idea);
  await page.type("Target length", "0.5");
  await (await page.button("Create episode →")).click();
  await page.button("Start automatic production");
}

/** On the open Series Bible: publishes unlisted, declared not made for kids, uploaded automatically after QC. */
export async function publishUnlisted(page) {
  await page.choose("YouTube visibility", "Unlisted");
  await page.choose("YouTube audience declaration", "No, not made for kids");
  const upload = await page.field("Upload automatically after QC");
  if (!(await upload.property("checked"))) await upload.click();
}

/** On the open Providers page: saves the OpenAI and Runware keys as a creator types them. */
export async function saveOpenAiAndRunwareKeys(page, { openai, runware }) {
  await page.type("OpenAI API key", openai);
  await (await page.button("Save key securely")).click();
  await page.waitText("● Key saved");
  await (await page.css("input[placeholder='Runware API key']")).sendKeys(runware);
  await (await page.button("Save key")).click();
  await page.waitText("Runware key saved securely.");
}

/** The one saved series named `title`, as the library holds it. */
export async function storedSeries(page, title) {
  const items = await page.reply("list_library_items", { kind: "series", parentId: null });
  const item = items.find((candidate) => candidate.name === title);
  check(item !== undefined, `no saved series "${title}" in ${JSON.stringify(items)}`);
  return (await page.reply("load_library_item", { id: item.id })).payload;
}

/** The notice, the cloud panel and each step's classes and text, for the output when a wait fails. */
export function situation(page) {
  return page.execute(
    `return { notice: document.querySelector(".autopilot-notice")?.textContent,
              cloud: document.querySelector(".cloud-job-progress")?.textContent ?? null,
              steps: [...document.querySelectorAll(".production-step")].map((li) => li.className + ": " + li.querySelector("small")?.textContent) };`,
  );
}

/** Runs `wait`; when it fails, its error also tells what the page showed (`situation`). */
export async function explained(page, wait) {
  try {
    return await wait();
  } catch (error) {
    throw new Error(`${error.message}; ${JSON.stringify(await situation(page))}`);
  }
}

/** The classes and text of one production step (by its stage name), or null. */
export function productionStep(page, stage) {
  return page.execute(
    `const steps = [...document.querySelectorAll(".production-timeline .production-step")];
     const found = steps.find((li) => li.querySelector("strong")?.firstChild?.textContent?.trim().toLowerCase() === arguments[0]);
     return found === undefined ? null : { classes: found.className.split(" "), text: found.querySelector("small")?.textContent.replace(/\\s+/g, " ").trim() ?? "" };`,
    stage,
  );
}

/** Waits until the step of `stage` has the class `status` ("running", "complete", "failed"). */
export function waitStep(page, stage, status, timeoutMs) {
  return explained(page, () =>
    waitUntil(async () => (await productionStep(page, stage))?.classes.includes(status), `${stage} ${status}`, timeoutMs),
  );
}

/** Waits for the production run to end (no step running) with the step complete; a failed step ends the wait. */
export async function productionEnds(page, stage, timeoutMs) {
  const deadline = Date.now() + timeoutMs;
  for (;;) {
    const idle = await page.execute("return document.querySelector('.production-step.running') === null && document.querySelector('.production-running') === null;");
    const found = await productionStep(page, stage);
    if (found?.classes.includes("failed")) throw new Error(`${stage} failed: ${found.text}; ${JSON.stringify(await situation(page))}`);
    if (idle && found?.classes.includes("complete")) return found;
    if (Date.now() > deadline) throw new Error(`timed out waiting for ${stage} complete; ${JSON.stringify(await situation(page))}`);
    await sleep(250);
  }
}
