// The manual studio's paid rooms against the fake OpenAI services: a reviewed story plan applied
// and saved, then one generated PNG saved where the creator chose and added to the export scenes.
import { existsSync, readFileSync } from "node:fs";
import path from "node:path";
import { check, equal, startFakes, startStudio, step, waitUntil } from "../harness.mjs";

export const name = "manual studio with OpenAI";

const OPENAI_KEY = "sk-e2e-0123456789abcdefghijklmnop";
const PROJECT = "Lamp Keeper";
const SAVE_STATE = ".save-dot";
const PNG_SIGNATURE = "89504e470d0a1a0a";

export async function run({ build, display }) {
  const fakes = await startFakes({ build, fakes: ["openai-responses", "openai-images"] });
  let png;
  const studio = await startStudio({
    build,
    display,
    env: fakes.env,
    // The Generate room's save dialog proposes the project's name; the reply picks its folder.
    dialogReplies: (workDir) => {
      png = path.join(workDir, `${PROJECT}.png`);
      return `accept:${png}`;
    },
  });
  try {
    const page = await studio.open();
    await storyDirector(page);
    await generate(page, fakes, png);
    await page.close();
  } finally {
    await studio.stop();
    fakes.stop();
  }
}

async function heading(page, title) {
  await waitUntil(async () => (await page.textOf("h1")) === title, `the room "${title}"`);
}

async function savedProject(page) {
  const list = await page.reply("list_projects", {});
  const summary = list.find((candidate) => candidate.name === PROJECT);
  check(summary !== undefined, `no saved project "${PROJECT}" in ${JSON.stringify(list)}`);
  return (await page.reply("load_project", { id: summary.id })).payload;
}

async function storyDirector(page) {
  await step("with a saved OpenAI key the Story Director is ready and charges nothing yet", async () => {
    equal(await page.reply("store_openai_api_key", { apiKey: OPENAI_KEY }), null, "stored key");
    await (await page.button("Manual Studio")).click();
    await heading(page, "Projects");
    await (await page.css("#project-name")).sendKeys(PROJECT);
    await (await page.button("Create project →")).click();
    await heading(page, "Script");
    await (await page.button("Story Director")).click();
    await waitUntil(
      async () => (await page.textOf(".director-form [role=status]")) === "OpenAI is ready. Nothing is charged until you generate a plan.",
      "the key check",
    );
  });

  await step("approving and generating shows the plan for review without changing the project; the approval is spent", async () => {
    await (await page.css(".director-approval input")).click();
    await (await page.button("Create story package →")).click();
    await waitUntil(
      async () => {
        const notice = await page.textOf(".director-form [role=status]");
        return notice !== null && !notice.startsWith("Directing") && !notice.startsWith("OpenAI is ready") && notice;
      },
      "the story plan",
      90000,
    ).then((notice) => equal(notice, "Plan ready for review. Your project has not been changed yet.", "notice"));
    equal(await page.textOf(".director-result-head h3"), "The Lantern Keeper", "plan title");
    equal(await (await page.css(".director-approval input")).property("checked"), false, "approval after the request");
    equal(await page.textOf(".projectmini small"), "Unsaved changes", "still the new, unsaved project");
  });

  await step("Apply plan to project →, then Save project stores the plan's script and scenes", async () => {
    await (await page.button("Apply plan to project →")).click();
    await page.waitText("Applied the reviewed plan. Locked script sections and scenes were preserved. Save the project when ready.");
    await (await page.button("Save project")).click();
    await waitUntil(async () => (await page.textOf(SAVE_STATE)) === "Saved to your private Quorvane project library.", "the save");
    const stored = await savedProject(page);
    equal([stored.script.length, stored.scenes.length, stored.targetDurationSeconds], [3, 6, 60], "stored plan");
  });
}

async function generate(page, fakes, png) {
  await step("Generate saves one PNG where the creator chose and adds it to the export scenes; the acknowledgement is spent", async () => {
    await (await page.button("Generate")).click();
    await heading(page, "Generate");
    await page.waitText("● OpenAI key saved");
    await (await page.field("Prompt")).sendKeys("A lighthouse keeper climbing the stairs in the rain");
    await (await page.button("Choose…")).click();
    const destination = await waitUntil(async () => (await (await page.css("#png-destination")).property("value")) || false, "the destination");
    equal(destination, png, "destination");
    await (await page.css(".spend-panel .approval-box input")).click();
    await (await page.button("Generate one PNG →")).click();
    await waitUntil(
      async () => {
        const notice = await page.textOf(".notice-row [role=status]");
        return notice !== null && !notice.startsWith("OpenAI is generating") && notice;
      },
      "the image",
      60000,
    ).then((notice) => equal(notice, "Image saved and added to this project's export scenes.", "notice"));
    check(existsSync(png), "the PNG exists");
    equal(readFileSync(png).subarray(0, 8).toString("hex"), PNG_SIGNATURE, "PNG signature");
    check(fakes.requests().includes("POST /v1/images/generations"), `requests: ${fakes.requests()}`);
    equal(await (await page.css(".spend-panel .approval-box input")).property("checked"), false, "acknowledgement after the request");
  });

  await step("the new scene is in Export, last, for 5 seconds", async () => {
    await page.button("Add scenes and export video →");
    // The studio has no style sheet rules yet, so the full-size preview pushes the result's own
    // button below the window; the sidebar reaches the same room.
    await (await page.button("Export")).click();
    await heading(page, "Export");
    await page.waitText("1 selected");
    check((await page.textOf(".scene-list")).includes(png), "the scene's path");
    equal(await (await page.css(".scene-list input[type=number]")).property("value"), "5", "seconds");
  });
}
