// A creator's season: a three-episode outline imported, episode 1's 30-second timed screenplay
// locked in, the bible set to publish unlisted and not made for kids, keys and the channel set up on
// Providers, and automatic production from planning to an unlisted YouTube video, against faked
// paid services and real FFmpeg; after a restart the episode opens complete.
import { spawnSync } from "node:child_process";
import { existsSync, mkdtempSync, rmSync, writeFileSync } from "node:fs";
import os from "node:os";
import path from "node:path";
import { playGoogleConsent } from "../google-browser.mjs";
import { check, equal, saveScreenshot, startStudio, step, waitUntil } from "../harness.mjs";
import { tideTablesOutline, writeOneLamp } from "../one-lamp.mjs";
import { explained, heading, openSeries, publishUnlisted, saveOpenAiAndRunwareKeys, situation, storedSeries } from "../production.mjs";

export const name = "season to an unlisted YouTube video";
export const limitMs = 480_000;

const NOTICE = ".autopilot-notice";
const CHANNEL = "Tide Tables TV";

const SEASON_OUTLINE = tideTablesOutline({
  firstTitle: "One Lamp",
  firstIdea: "The last ferry crosses in fog with one lamp.",
  lastIdea: "A storm forces the ferry to cross after dark.",
});

export async function run({ build, display }) {
  const scratch = mkdtempSync(path.join(os.tmpdir(), "quorvane-season-"));
  const files = {
    ...writeOneLamp(scratch),
    outline: path.join(scratch, "tide-tables.md"),
    client: path.join(scratch, "desktop-client.json"),
  };
  writeFileSync(files.outline, SEASON_OUTLINE);
  writeFileSync(files.client, JSON.stringify({ installed: { client_id: "1234-e2e.apps.googleusercontent.com", client_secret: "GOCSPX-e2e-secret" } }));
  const google = await playGoogleConsent.start(build, {
    channelTitle: CHANNEL,
    extraFakes: [`openai-responses=plan=${files.plan}`, "runware", "openai-speech"],
    timeScale: 0.001,
  });
  const studio = await startStudio({
    build,
    display,
    env: (workDir) => google.studioEnv(workDir),
    dialogReplies: `accept:${files.outline};accept:${files.screenplay};accept:${files.client}`,
  });
  try {
    const page = await studio.open();
    const videoId = await produce(studio, page, google);
    await page.close();
    await afterRestart(studio, videoId);
  } finally {
    await studio.stop();
    google.stop();
    rmSync(scratch, { recursive: true, force: true });
  }
}

/** Clicks an element found by XPath once it is in the middle of the window, clear of the sticky header. */
async function clickCentered(page, xpath) {
  const element = await page.waitXPath(xpath);
  await page.execute(
    "document.evaluate(arguments[0], document, null, XPathResult.FIRST_ORDERED_NODE_TYPE, null).singleNodeValue?.scrollIntoView({ block: 'center' });",
    xpath,
  );
  await element.click();
}

async function storedEpisode(page) {
  const series = await storedSeries(page, "Tide Tables");
  const episodes = await page.reply("list_library_items", { kind: "episode", parentId: series.id });
  for (const item of episodes) {
    const episode = (await page.reply("load_library_item", { id: item.id })).payload;
    if (episode.title === "One Lamp") return episode;
  }
  throw new Error(`no episode "One Lamp" in ${JSON.stringify(episodes)}`);
}

async function produce(studio, page, google) {
  await step("a three-episode season outline is imported and episode 1 opens", async () => {
    await (await page.button("Import season outline…")).click();
    await waitUntil(async () => (await page.textOf(NOTICE))?.startsWith("Imported Tide Tables: 3 episodes"), "the import notice");
    await heading(page, "Episode Producer");
  });

  await step("the 30-second timed screenplay is locked into episode 1: REBUILD tags and \"Full screenplay loaded—valid progress was retained.\"", async () => {
    await page.recordTexts(NOTICE);
    await (await page.button("Import locked screenplay…")).click();
    await waitUntil(async () => (await page.textOf(NOTICE))?.startsWith("Locked the full authored screenplay for One Lamp."), "the screenplay notice");
    const look = await page.execute(
      `return { banner: document.querySelector(".production-retained strong")?.textContent ?? null,
                rebuild: [...document.querySelectorAll(".production-step em")].map((em) => em.textContent.trim()) };`,
    );
    equal(look.banner, "Full screenplay loaded—valid progress was retained.", "retained banner");
    check(look.rebuild.length > 0 && look.rebuild.every((tag) => tag === "REBUILD"), `step tags ${JSON.stringify(look.rebuild)}`);
  });

  await step('the bible is set to "Unlisted", "No, not made for kids" and automatic upload', async () => {
    await (await page.button("Series Bible")).click();
    await heading(page, "Series Bible");
    await publishUnlisted(page);
    await (await page.button("Save series bible")).click();
    await waitUntil(async () => {
      const stored = await storedSeries(page, "Tide Tables");
      return stored.youtube.privacy === "unlisted" && stored.youtube.autoUpload && !stored.youtube.madeForKids;
    }, "the saved bible");
  });

  await step("the OpenAI and Runware keys are stored and the channel authorised on Providers", async () => {
    await (await page.button("Providers")).click();
    await heading(page, "Providers");
    await saveOpenAiAndRunwareKeys(page, { openai: "sk-test-season-0000000000000000", runware: "rw-test-season-000000000000" });
    await (await page.button("3. Import downloaded JSON…")).click();
    await page.waitText("YouTube Desktop OAuth client imported into the credential vault.");
    await (await page.button("Authorize owner channel in Google ↗")).click();
    await google.consent();
    await page.waitText(`YouTube channel ${CHANNEL} authorized. Tokens are stored only in the credential vault.`, 30000);
  });

  let videoId;
  await step("Start automatic production runs to an unlisted YouTube video with every card from planning to uploading done", async () => {
    await (await page.button("Episode Producer")).click();
    await heading(page, "Episode Producer");
    await clickCentered(page, "//nav[contains(@class,'episode-picker')]/button[starts-with(normalize-space(),'One Lamp')]");
    await page.recordTexts(NOTICE);
    await clickCentered(page, "//button[normalize-space()='Start automatic production']");
    const seen = await explained(page, () =>
      waitUntil(async () => {
        const list = await page.execute("return (window.__qvSeen ?? {})[arguments[0]] ?? [];", NOTICE);
        return list.find((text) => text.startsWith("Production complete.")) ?? (list.some((text) => /stopped|failed|blocked/i.test(text)) && !(await page.execute("return document.querySelector('.production-running') !== null;")) ? list.at(-1) : false);
      }, "the end of production", 360_000),
    );
    const done = /^Production complete\. The unlisted YouTube video is available at https:\/\/youtu\.be\/([A-Za-z0-9_-]+)$/.exec(seen.trim());
    check(done !== null, `notice: ${seen}; ${JSON.stringify(await situation(page))}`);
    videoId = done[1];
    const marks = await page.execute("return [...document.querySelectorAll('.production-step > span')].map((s) => s.textContent);");
    // planning (3rd card) through uploading (10th card)
    equal(marks.slice(2, 10), ["✓", "✓", "✓", "✓", "✓", "✓", "✓", "✓"], "planning to uploading");
    await saveScreenshot(studio, page, "journey-season-produced");
  });

  await step("the fake YouTube saw one upload session and one thumbnail", async () => {
    const requests = google.fakes.requests();
    equal(requests.filter((line) => line.startsWith("POST /upload/youtube/v3/videos")).length, 1, "upload sessions");
    equal(requests.filter((line) => line.startsWith("POST /upload/youtube/v3/thumbnails/set")).length, 1, "thumbnails");
  });

  await step("the final MP4 passes FFprobe as the 1080p delivery preset", async () => {
    const episode = await storedEpisode(page);
    check(episode.finalVideoPath !== undefined && existsSync(episode.finalVideoPath), `final video ${episode.finalVideoPath}`);
    const probe = spawnSync(
      "ffprobe",
      ["-v", "error", "-show_entries", "stream=codec_type,codec_name,width,height,pix_fmt,r_frame_rate,sample_rate", "-of", "json", episode.finalVideoPath],
      { encoding: "utf8" },
    );
    check(probe.status === 0, `ffprobe: ${probe.stderr}`);
    const streams = JSON.parse(probe.stdout).streams;
    const video = streams.find((stream) => stream.codec_type === "video");
    const audio = streams.find((stream) => stream.codec_type === "audio");
    equal(
      { codec: video.codec_name, width: video.width, height: video.height, pix: video.pix_fmt, rate: video.r_frame_rate },
      { codec: "h264", width: 1920, height: 1080, pix: "yuv420p", rate: "30/1" },
      "video",
    );
    equal(audio?.codec_name, "aac", "audio");
  });

  return videoId;
}

async function afterRestart(studio, videoId) {
  const page = await studio.open();
  await step("after a restart the episode opens complete with its video address", async () => {
    await openSeries(page, "Tide Tables");
    await heading(page, "Episode Producer");
    await clickCentered(page, "//nav[contains(@class,'episode-picker')]/button[starts-with(normalize-space(),'One Lamp')]");
    const episode = await storedEpisode(page);
    await explained(page, () =>
      waitUntil(async () => {
        const marks = await page.execute("return [...document.querySelectorAll('.production-step > span')].map((s) => s.textContent);");
        return marks.slice(2, 10).every((mark) => mark === "✓");
      }, "the completed steps"),
    );
    equal({ status: episode.status, url: episode.youtubeUrl }, { status: "complete", url: `https://youtu.be/${videoId}` }, "stored episode");
  });
  // The keyring is shared by the journeys of one run: leave it as it was found.
  for (const command of ["delete_openai_api_key", "delete_runware_api_key", "disconnect_youtube", "delete_youtube_oauth_client"]) {
    await page.invoke(command, {});
  }
  await page.close();
}
