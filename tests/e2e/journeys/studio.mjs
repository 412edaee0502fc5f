// A creator's day in the manual studio: a new project and its script, an explicit save, a real
// MP4 exported with FFmpeg from two scene images, a refused second export, a restart that keeps
// the project in the local library, and a project file opened from disk.
import { existsSync, readFileSync, statSync, writeFileSync } from "node:fs";
import path from "node:path";
import { check, equal, runTool, startStudio, step, waitUntil } from "../harness.mjs";

export const name = "manual studio";

const PROJECT = "Lamp Keeper";
const SAVE_STATE = ".save-dot";
const NOTICE = ".render-rail [role=status]";
const EXPORTED = /^Video exported to (.+) \((\d+\.\d) MB\)\.$/;

export async function run({ build, display }) {
  let files;
  const studio = await startStudio({
    build,
    display,
    // The first session adds two scene images, then chooses where the MP4 goes.
    dialogReplies: (workDir) => {
      files = {
        scenes: [path.join(workDir, "scene-01.png"), path.join(workDir, "scene-02.png")],
        // The save dialog proposes the project's name; the scripted reply picks its folder.
        output: path.join(workDir, `${PROJECT}.mp4`),
      };
      // The scripted chooser holds one file per answer, so each image comes from its own dialog.
      return `accept:${files.scenes[0]};accept:${files.scenes[1]};accept:${files.output}`;
    },
  });
  try {
    for (const [index, scene] of files.scenes.entries()) {
      const colour = index === 0 ? "0x2f6f4f" : "0xc9ff36";
      await runTool("ffmpeg", ["-v", "error", "-f", "lavfi", "-i", `color=c=${colour}:s=640x360`, "-frames:v", "1", "-y", scene], studio.env);
    }
    await firstSession(studio, files);
    await afterRestart(studio);
  } finally {
    await studio.stop();
  }
}

async function heading(page, title) {
  await waitUntil(async () => (await page.textOf("h1")) === title, `the room "${title}"`);
}

async function enterStudio(page) {
  await (await page.button("Manual Studio")).click();
  await heading(page, "Projects");
}

async function savedProject(page) {
  const list = await page.reply("list_projects", {});
  const summary = list.find((candidate) => candidate.name === PROJECT);
  check(summary !== undefined, `no saved project "${PROJECT}" in ${JSON.stringify(list)}`);
  return (await page.reply("load_project", { id: summary.id })).payload;
}

async function firstSession(studio, files) {
  const page = await studio.open();

  await step("Manual Studio starts in Projects with only Projects and Help to choose", async () => {
    await enterStudio(page);
    equal(await page.textOf(SAVE_STATE), "Create or open a project to begin.", "save state");
    equal(await (await page.button("Script")).enabled(), false, "Script without a project");
    equal(await (await page.button("Help")).enabled(), true, "Help");
  });

  await step(`creating "${PROJECT}" opens Script, unsaved`, async () => {
    await (await page.css("#project-name")).sendKeys(PROJECT);
    await (await page.button("Create project →")).click();
    await heading(page, "Script");
    equal(await page.textOf(".projectmini small"), "Unsaved changes", "sidebar status");
    equal(await page.textOf(SAVE_STATE), "New project — save it to keep your work.", "save state");
  });

  await step("typing the hook counts its words and raises its version", async () => {
    await (await page.css('textarea[aria-label="hook content"]')).sendKeys("One brave line.");
    await page.waitText("3 words · ~1 min");
    await page.waitText("Version 16");
  });

  await step("Save project stores the script in the local library", async () => {
    await (await page.button("Save project")).click();
    await waitUntil(async () => (await page.textOf(SAVE_STATE)) === "Saved to your private Quorvane project library.", "the save");
    equal(await page.textOf(".projectmini small"), "Saved", "sidebar status");
    const stored = await savedProject(page);
    equal(stored.script[0].content, "One brave line.", "stored hook");
  });

  await step("Export takes two scene images from the open dialog and the output from the save dialog", async () => {
    await (await page.button("Export")).click();
    await heading(page, "Export");
    for (const count of [1, 2]) {
      await (await page.button("+ Add scene images…")).click();
      await page.waitText(`${count} selected`);
    }
    const rows = await page.textOf(".scene-list");
    check(rows.includes(files.scenes[0]) && rows.includes(files.scenes[1]), `scene rows: ${rows}`);
    await (await page.button("Choose output location…")).click();
    const output = await waitUntil(async () => (await (await page.css("#output-path")).property("value")) || false, "the output path");
    equal(output, files.output, "output path");
    await (await page.css(".preset-switch button:first-child")).click();
    await page.button("Export 1080p MP4 →");
  });

  await step("exporting renders a real MP4 with its export metadata beside it", async () => {
    await (await page.button("Export 1080p MP4 →")).click();
    const notice = await waitUntil(async () => {
      const text = await page.textOf(NOTICE);
      return EXPORTED.test(text) || text.startsWith("output") || !text.startsWith("Rendering") ? text : false;
    }, "the export", 150000);
    const match = EXPORTED.exec(notice);
    check(match !== null, `notice: ${notice}`);
    equal(match[1], files.output, "exported path");
    check(existsSync(files.output), "the MP4 exists");
    equal((statSync(files.output).size / 1048576).toFixed(1), match[2], "size in the notice");
    const metadata = JSON.parse(readFileSync(files.output.replace(/\.mp4$/, ".export.json"), "utf8"));
    equal(metadata.schemaVersion, 3, "export metadata version");
  });

  await step("exporting again without replacing the output is refused with the native text", async () => {
    await (await page.button("Export 1080p MP4 →")).click();
    const notice = await waitUntil(async () => {
      const text = await page.textOf(NOTICE);
      return text.startsWith("Video exported") || text.startsWith("Rendering") ? false : text;
    }, "the refusal", 60000);
    check(notice.includes("output already exists; set overwrite to true to replace it"), `notice: ${notice}`);
  });

  await step("saving again keeps the scenes in the library", async () => {
    await (await page.button("Save project")).click();
    await waitUntil(async () => (await page.textOf(".projectmini small")) === "Saved", "the save");
    const stored = await savedProject(page);
    equal(stored.renderDraft.scenes.map((scene) => [scene.sourcePath, scene.durationSeconds, scene.motion]), [
      [files.scenes[0], 5, "push_in"],
      [files.scenes[1], 5, "pan_right"],
    ], "stored scenes");
  });

  await page.close();
}

async function afterRestart(studio) {
  const page = await studio.open();
  let stored;

  await step("after a restart the project is listed under Saved projects and reopens with its script and scenes", async () => {
    await enterStudio(page);
    await page.waitText("Saved projects");
    const open = await page.waitXPath(`//section[contains(@class,'saved-projects')]//button[.//strong[normalize-space()='${PROJECT}']]`, "the saved project");
    await open.click();
    await waitUntil(async () => (await page.textOf(SAVE_STATE)) === `Opened ${PROJECT} from your local library.`, "the reopen");
    await heading(page, "Dashboard");
    await (await page.button("Script")).click();
    equal(await (await page.css('textarea[aria-label="hook content"]')).property("value"), "One brave line.", "hook");
    await (await page.button("Export")).click();
    await page.waitText("2 selected");
    stored = await savedProject(page);
  });

  await step("a .quorvane file chosen through the file input opens", async () => {
    const file = path.join(studio.workDir, "keeper-copy.quorvane");
    writeFileSync(file, JSON.stringify({ ...stored, name: "Keeper copy" }, null, 2));
    await (await page.button("Projects")).click();
    await heading(page, "Projects");
    await (await page.css('input[type="file"]')).sendKeys(file);
    await waitUntil(async () => (await page.textOf(SAVE_STATE)) === "Opened keeper-copy.quorvane", "the opened file");
    equal(await page.textOf(".projectmini strong"), "Keeper copy", "active project");
  });

  await page.close();
}
