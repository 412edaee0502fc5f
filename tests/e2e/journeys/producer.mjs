// A creator's first day with the automatic producer: a series and its bible, an episode with its
// cost cap, a restart that keeps everything, a season outline import and the manual studio's way back.
import { writeFileSync } from "node:fs";
import path from "node:path";
import { check, equal, startStudio, step, waitUntil } from "../harness.mjs";
import { tideTablesOutline } from "../one-lamp.mjs";
import { heading, openSeries, publishUnlisted, storedSeries } from "../production.mjs";

export const name = "automatic producer";

const WELCOME = "Describe a series, then let Quorvane produce its episodes.";
const NOTICE = ".autopilot-notice";
const IDEA = "A harbour pilot loses her voice the night the fog rolls in.";

const SEASON_OUTLINE = tideTablesOutline({
  firstTitle: "Low Water",
  firstIdea: "The tide is too low for the morning crossing and the island must wait.",
  lastIdea: "A storm forces the ferry to cross after dark with one lamp.",
});

export async function run({ build, display }) {
  let outline;
  const studio = await startStudio({
    build,
    display,
    // The second session imports the outline once, then cancels a second import.
    dialogReplies: (workDir) => {
      outline = path.join(workDir, "tide-tables.md");
      writeFileSync(outline, SEASON_OUTLINE);
      return `accept:${outline};cancel`;
    },
  });
  try {
    await firstDay(studio);
    await afterRestart(studio);
  } finally {
    await studio.stop();
  }
}

async function firstDay(studio) {
  const page = await studio.open();

  await step("at start the producer shell shows the Library and its welcome (or the start-up reconciliation warning)", async () => {
    equal(await page.textOf("h1"), "Library", "page title");
    const notice = await page.textOf(NOTICE);
    const warning = /^Could not reconcile saved cloud jobs at startup: .+\. Do not start another cloud job until this is resolved\.$/;
    check(notice === WELCOME || warning.test(notice), `notice: ${notice}`);
    equal(await (await page.button("Series Bible")).enabled(), false, "Series Bible without a series");
    equal(await (await page.button("Episode Producer")).enabled(), false, "Episode Producer without a series");
    check(await page.hasText("No saved series yet"), "empty library");
  });

  await step('creating "Harbour Lights" opens its Series Bible, saved', async () => {
    await page.recordTexts(NOTICE);
    await page.type("Series name", "Harbour Lights");
    await (await page.button("Create series →")).click();
    await heading(page, "Series Bible");
    await page.waitRecorded(NOTICE, "Series bible saved to the private local library.");
    equal(await page.textOf(".autopilot-active strong"), "Harbour Lights", "active series");
  });

  await step("the bible's premise, visibility, audience, automatic upload and a character are saved to the library", async () => {
    await page.type("Series premise", "A harbour town that keeps its lights on through every storm.");
    await publishUnlisted(page);
    await (await page.css(".inline-add input")).sendKeys("Maya");
    await (await page.button("Add character")).click();
    await page.waitText("1 character");
    await (await page.button("Save series bible")).click();
    const series = await waitUntil(async () => {
      const stored = await storedSeries(page, "Harbour Lights");
      return stored.characters.length === 1 ? stored : false;
    }, "the saved bible");
    equal(series.premise, "A harbour town that keeps its lights on through every storm.", "premise");
    equal(
      { privacy: series.youtube.privacy, madeForKids: series.youtube.madeForKids, autoUpload: series.youtube.autoUpload },
      { privacy: "unlisted", madeForKids: false, autoUpload: true },
      "YouTube settings",
    );
    equal(series.characters[0].name, "Maya", "character");
  });

  await step("the Episode Producer estimates a 10-minute episode", async () => {
    await (await page.button("Episode Producer")).click();
    await heading(page, "Episode Producer");
    equal(await page.textOf(".cost-preview strong"), "$2.70", "expected cost");
    equal(await page.textOf(".cost-preview small"), "$5.00 workflow stop limit · 27 new assets · 18s hero motion", "estimate line");
  });

  await step("creating an episode offers Start automatic production; a Maximum spend of 2 disables it", async () => {
    await page.type("What should this episode be about?", IDEA);
    await (await page.button("Create episode →")).click();
    await page.waitRecorded(NOTICE, "Episode created. Review the cost cap, then start production.");
    const start = await page.button("Start automatic production");
    equal(await start.enabled(), true, "start enabled at the recommended cap");
    await page.type("Maximum spend", "2");
    await waitUntil(async () => !(await start.enabled()), "the start button to be disabled");
    // The lowered cap is stored at once.
    const episodes = await waitUntil(async () => {
      const series = await storedSeries(page, "Harbour Lights");
      const items = await page.reply("list_library_items", { kind: "episode", parentId: series.id });
      const episode = items.length === 1 ? (await page.reply("load_library_item", { id: items[0].id })).payload : null;
      return episode?.approvedBudgetCents === 200 ? items : false;
    }, "the lowered cap in the library");
    equal(episodes.length, 1, "one saved episode");
  });

  await page.close();
}

async function afterRestart(studio) {
  const page = await studio.open();

  await step("after a restart the Library lists 1 saved series and opens it with its episode", async () => {
    await page.waitText("1 saved series");
    await page.recordTexts(NOTICE);
    await openSeries(page, "Harbour Lights");
    await heading(page, "Episode Producer");
    await page.waitRecorded(NOTICE, "Opened Harbour Lights.");
    check(await page.hasText("SAVED EPISODES"), "the saved episodes caption");
    const picked = await page.execute("return [...document.querySelectorAll('.episode-picker button')].map((b) => b.textContent);");
    equal(picked, ["Untitled episode →"], "saved episodes");
  });

  await step("the bible keeps its edits and the episode its lowered budget", async () => {
    await (await page.button("Series Bible")).click();
    await heading(page, "Series Bible");
    equal(await (await page.field("Series premise")).property("value"), "A harbour town that keeps its lights on through every storm.", "premise");
    equal(await (await page.field("YouTube visibility")).property("value"), "unlisted", "visibility");
    equal(await (await page.field("YouTube audience declaration")).property("value"), "false", "made for kids");
    equal(await (await page.field("Upload automatically after QC")).property("checked"), true, "automatic upload");
    equal(await (await page.css(".character-name")).property("value"), "Maya", "character");
    await (await page.button("Episode Producer")).click();
    await (await page.xpath("//nav[contains(@class,'episode-picker')]/button")).click();
    equal(await (await page.field("Maximum spend")).property("value"), "2", "lowered budget");
    equal(await (await page.button("Start automatic production")).enabled(), false, "start disabled under the estimate");
  });

  await step("a three-episode season outline imports through the open dialog", async () => {
    await (await page.button("Library")).click();
    await (await page.button("Import season outline…")).click();
    const imported = await waitUntil(async () => {
      const text = await page.textOf(NOTICE);
      return text.startsWith("Imported ") ? text : false;
    }, "the import notice");
    const series = await storedSeries(page, "Tide Tables");
    const locked = series.characters.filter((character) => character.locked).length;
    equal(imported, `Imported Tide Tables: 3 episodes and ${locked} locked characters. Episode 1 is ready.`, "notice");
    check(locked > 0, "the outline's cast is locked");
    const episodes = await page.reply("list_library_items", { kind: "episode", parentId: series.id });
    equal(episodes.length, 3, "saved episodes");
    await heading(page, "Episode Producer");
    equal(await page.textOf(".autopilot-active strong"), "Tide Tables", "active series");
  });

  await step("starting the imported episode asks for its screenplay first", async () => {
    await (await page.button("Start automatic production")).click();
    await waitUntil(
      async () =>
        (await page.textOf(NOTICE)) ===
        "This imported episode has only a season outline. Import its authored timed screenplay before production so Quorvane does not invent or rewrite the episode.",
      "the screenplay notice",
    );
  });

  await step("a cancelled season import changes nothing", async () => {
    const before = { notice: await page.textOf(NOTICE), items: await page.reply("list_library_items", { kind: "series", parentId: null }) };
    await (await page.button("Library")).click();
    await (await page.button("Import season outline…")).click();
    // The dialog answers at once; give the page time to act on it.
    await new Promise((resolve) => setTimeout(resolve, 1500));
    equal(await page.textOf("h1"), "Library", "page");
    equal(await page.textOf(NOTICE), before.notice, "notice");
    equal(await page.reply("list_library_items", { kind: "series", parentId: null }), before.items, "library");
  });

  await step("Manual Studio, then ← Return to automatic producer, lands on the Library with the same series and episode", async () => {
    const active = await page.textOf(".autopilot-active");
    await (await page.button("Manual Studio")).click();
    await waitUntil(async () => (await page.textOf(".autopilot-shell")) === null, "the manual studio");
    await (await page.button("← Return to automatic producer")).click();
    await heading(page, "Library");
    equal(await page.textOf(".autopilot-active"), active, "active series and episode");
  });

  await page.close();
}
