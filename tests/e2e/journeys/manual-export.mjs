// The manual studio's export in its finished look: a new project, two scene images chosen through
// the open dialog, the review preset, an output chosen through the save dialog, and a real FFmpeg
// render whose MP4 is checked with FFprobe.
import { spawnSync } from "node:child_process";
import { existsSync, mkdirSync, statSync } from "node:fs";
import path from "node:path";
import { check, equal, saveScreenshot, startStudio, step, waitUntil } from "../harness.mjs";

export const name = "manual studio export";
export const limitMs = 300_000;

let folder;
const scene = (n) => path.join(folder, `scene-${n}.png`);
// The save chooser proposes the project's name; the reply picks the folder.
const output = () => path.join(folder, "Lamp Keeper.mp4");

export async function run({ build, display }) {
  const studio = await startStudio({
    build,
    display,
    dialogReplies: (workDir) => {
      folder = path.join(workDir, "export");
      mkdirSync(folder);
      for (const [n, colour] of [
        [1, "0xc9ff36"],
        [2, "0x8b5cf6"],
      ]) {
        const made = spawnSync("ffmpeg", ["-v", "error", "-f", "lavfi", "-i", `color=c=${colour}:s=640x360`, "-frames:v", "1", scene(n)]);
        check(made.status === 0, `ffmpeg could not draw ${scene(n)}`);
      }
      return `accept:${scene(1)};accept:${scene(2)};accept:${output()}`;
    },
  });
  try {
    const page = await studio.open();
    await exportJourney(studio, page);
    await page.close();
  } finally {
    await studio.stop();
  }
}

async function heading(page, title) {
  await waitUntil(async () => (await page.textOf("h1")) === title, `the room "${title}"`);
}

function probe(file) {
  const run = spawnSync(
    "ffprobe",
    ["-v", "error", "-show_entries", "stream=codec_type,codec_name,width,height,pix_fmt:format=duration", "-of", "json", file],
    { encoding: "utf8" },
  );
  check(run.status === 0, `ffprobe failed: ${run.stderr}`);
  return JSON.parse(run.stdout);
}

async function exportJourney(studio, page) {
  await step("Manual Studio opens on Projects, and a new project Lamp Keeper is created", async () => {
    await (await page.button("Manual Studio")).click();
    await heading(page, "Projects");
    await (await page.css("#project-name")).sendKeys("Lamp Keeper");
    await (await page.button("Create project →")).click();
    await waitUntil(async () => (await page.textOf(".projectmini strong")) === "Lamp Keeper", "the new project");
  });

  await step("Export lists the two scene images chosen one after the other through the open dialog", async () => {
    await (await page.button("Export")).click();
    await heading(page, "Export");
    // One image per choice: each choice appends to the list.
    await (await page.button("+ Add scene images…")).click();
    await waitUntil(async () => (await page.textOf(".scene-picker-heading small")) === "1 selected", "the first scene");
    await (await page.button("+ Add scene images…")).click();
    try {
      await waitUntil(async () => (await page.textOf(".scene-picker-heading small")) === "2 selected", "two scenes");
    } catch (error) {
      throw new Error(`${error.message}; ${await page.textOf(".render-paths")}; ${await page.textOf(".quality-studio .local-notice")}`);
    }
    const names = await page.execute("return [...document.querySelectorAll('.scene-list li strong')].map((s) => s.textContent);");
    equal(names, ["scene-1.png", "scene-2.png"], "scene files");
  });

  await step("each scene lasts 2 seconds, the Review preset is chosen, and the output comes from the save dialog", async () => {
    const fields = await page.session.findAll("css selector", ".scene-list li input[type='number']");
    for (const field of fields) {
      await field.clear();
      await field.sendKeys("2");
    }
    await (await page.xpath("//div[contains(@class,'preset-switch')]/button[.//strong[normalize-space()='Review']]")).click();
    await (await page.button("Choose output location…")).click();
    try {
      await waitUntil(
        async () => page.execute("return [...document.querySelectorAll('.render-paths input')].some((input) => input.value === arguments[0]);", output()),
        "the chosen output path",
      );
    } catch (error) {
      throw new Error(`${error.message}; ${JSON.stringify(await page.execute("return [...document.querySelectorAll('.render-paths input')].map((i) => i.value);"))}`);
    }
    await saveScreenshot(studio, page, "journey-manual-export-ready");
  });

  await step("Export 1080p MP4 → renders with FFmpeg and reports the file", async () => {
    const render = await page.button("Export 1080p MP4 →");
    equal(await render.enabled(), true, "render enabled");
    // Brought to the middle of the window, as a creator scrolls to it: at the bottom edge the
    // return pill, fixed above everything in that corner, would cover it.
    await page.execute("document.querySelector('.render-button').scrollIntoView({ block: 'center' });");
    await render.click();
    const notice = await waitUntil(async () => {
      const text = await page.textOf(".local-notice");
      return text !== null && (text.startsWith("Video exported to ") || /fail|error|could not/i.test(text)) ? text : false;
    }, "the export notice", 240_000);
    check(notice.startsWith(`Video exported to ${output()} (`), `notice: ${notice}`);
    equal(await page.execute("return document.querySelector('.local-notice').className;"), "local-notice success", "notice kind");
    await saveScreenshot(studio, page, "journey-manual-export-done");
  });

  await step("the MP4 is 1920 x 1080 H.264 in yuv420p and lasts 3 seconds (two 2-second scenes less one 1-second crossfade)", async () => {
    check(existsSync(output()) && statSync(output()).size > 0, "no MP4 written");
    const facts = probe(output());
    const video = facts.streams.find((stream) => stream.codec_type === "video");
    equal({ codec: video.codec_name, width: video.width, height: video.height, pix: video.pix_fmt }, { codec: "h264", width: 1920, height: 1080, pix: "yuv420p" }, "video stream");
    const seconds = Number(facts.format.duration);
    check(Math.abs(seconds - 3) < 0.25, `duration ${seconds}`);
  });
}
