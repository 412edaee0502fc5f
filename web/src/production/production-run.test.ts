import { saveEpisodeRecord, saveSeriesRecord } from "../bridge/library";
import type { Episode } from "../records/schemas";
import type { FakeNativeBridge } from "../testing/fake-bridge";
import { FINAL_VIDEO_POLICY } from "../records/enums";
import { characterFixture, episodeFixture, projectFixture } from "../testing/fixtures";
import {
  FFMPEG_PATH,
  FINAL_CUT,
  RUN_TIME,
  THUMBNAIL,
  VOICE_TRACK,
  YOUTUBE_URL,
  newEpisode,
  openProducer,
  productionBridge,
  publishingSeries,
  scenes,
  stepsUpTo,
  storyPlan,
} from "../testing/producer-harness";
import { OUTLINE_ONLY_NOTICE, timestampDigits } from "./production-run";

const stepMessages = (episode: Episode) => Object.fromEntries(episode.steps.map((step) => [step.stage, step.message]));

describe("the main road", () => {
  test("a 600-second episode runs from planning through uploading, saving after every step", async () => {
    const bridge = productionBridge();
    // What the library holds when each paid or heavy command is called.
    const seen: Array<[string, string, string, number]> = [];
    const original = bridge.invoke.bind(bridge);
    bridge.invoke = async (name, args = {}) => {
      const stored = bridge.libraryItems.get("episode-1")?.payload as Episode | undefined;
      if (stored !== undefined && !["list_library_items", "load_library_item", "save_library_item", "reconcile_runpod_jobs"].includes(name)) {
        seen.push([name, stored.currentStage, stored.status, stored.actualCostCents]);
      }
      return original(name, args);
    };
    const h = await openProducer(publishingSeries(), [newEpisode()], { bridge, ffmpegPath: FFMPEG_PATH });

    await h.workspace.runProduction();

    expect(h.commands()).toEqual([
      "generate_story_plan",
      "check_runware_api_key",
      "generate_runware_image",
      "generate_runware_image",
      "check_runware_api_key",
      "generate_runware_image",
      "generate_runware_image",
      "generate_runware_image",
      "generate_openai_voice",
      "render_episode_edit",
      "validate_episode_render",
      "create_episode_thumbnail",
      "preflight_youtube_upload",
      "upload_youtube_video",
    ]);
    // Each image is stored with its cost before the next request; each checkpoint is stored before the next starts.
    expect(seen).toEqual([
      ["generate_story_plan", "planning", "running", 0],
      ["check_runware_api_key", "characters", "running", 0],
      ["generate_runware_image", "characters", "running", 0],
      ["generate_runware_image", "characters", "running", 3],
      ["check_runware_api_key", "assets", "running", 6],
      ["generate_runware_image", "assets", "running", 6],
      ["generate_runware_image", "assets", "running", 9],
      ["generate_runware_image", "assets", "running", 12],
      ["generate_openai_voice", "voice", "running", 15],
      ["render_episode_edit", "editing", "running", 15],
      ["validate_episode_render", "quality-control", "running", 15],
      ["create_episode_thumbnail", "thumbnail", "running", 15],
      ["preflight_youtube_upload", "uploading", "running", 15],
      ["upload_youtube_video", "uploading", "running", 15],
    ]);

    const requests = (name: string) => h.bridge.callsOf(name).map((call) => call.args.request as Record<string, unknown>);
    const images = requests("generate_runware_image");
    const series = h.storedSeries();
    const [maya, jonah] = series.characters;
    expect(images.slice(0, 2)).toEqual([
      {
        episodeId: "episode-1",
        sourceRevision: `character-series-1-${maya!.id}`,
        assetName: "reference",
        prompt: "Maya, a tall keeper. Full-body turnaround reference, neutral front pose, clean white background, consistent editorial stick-figure line art, no text, no watermark.",
        width: 1024,
        height: 1024,
        remainingBudgetCents: 500,
      },
      expect.objectContaining({ sourceRevision: `character-series-1-${jonah!.id}`, prompt: expect.stringMatching(/^Jonah\. Full-body/), remainingBudgetCents: 497 }),
    ]);
    const episode = h.storedEpisode();
    const planned = episode.project.scenes;
    expect(images.slice(2)).toEqual(
      planned.map((scene, index) => ({
        episodeId: "episode-1",
        sourceRevision: `assets-3-${planned[0]!.id}-${planned[2]!.id}`,
        assetName: `scene-${index + 1}`,
        prompt: `A stick-figure keeper, shot ${index + 1}`,
        width: 1344,
        height: 768,
        remainingBudgetCents: 494 - 3 * index,
      })),
    );

    expect(episode.project.updatedAt).toBe(RUN_TIME);
    expect(requests("render_episode_edit")).toEqual([
      {
        episodeId: "episode-1",
        sourceRevision: "edit-20260102030405678-3",
        scenes: planned.map((scene, index) => ({ sourcePath: `/data/assets-3-${planned[0]!.id}-${planned[2]!.id}/scene-${index + 1}.png`, durationSeconds: 200, motion: "push_in" })),
        audioPath: VOICE_TRACK,
        preset: "delivery1080p30",
        project: { projectId: "project-1", projectTitle: "The Storm", description: "Keep the light burning" },
        ffmpegPath: FFMPEG_PATH,
      },
    ]);
    expect(requests("validate_episode_render")).toEqual([{ outputPath: FINAL_CUT, preset: "delivery1080p30", ffmpegPath: FFMPEG_PATH }]);
    expect(requests("create_episode_thumbnail")).toEqual([
      expect.objectContaining({ sourceRevision: "thumbnail-20260102030405678-3", aspectRatio: "16:9", ffmpegPath: FFMPEG_PATH }),
    ]);
    const upload = {
      finalVideoPath: FINAL_CUT,
      title: "The Storm",
      description: "Keep the light burning",
      privacy: "unlisted",
      madeForKids: false,
      thumbnailPath: THUMBNAIL,
    };
    expect(requests("preflight_youtube_upload")).toEqual([upload]);
    expect(requests("upload_youtube_video")).toEqual([upload]);

    expect(stepMessages(episode)).toMatchObject({
      planning: "gpt-test produced and saved the shot plan.",
      characters: "0 character references reused; 2 missing references generated or restored from cache.",
      assets: "3 generated scene assets saved.",
      voice: "2 voice segments assembled; 0 reused from checkpoints.",
      editing: "3 scenes edited locally into a 1920×1080 30 fps MP4.",
      "quality-control": "Passed native MP4 validation: 1920×1080, 30 fps, H.264 video, BT.709 color, stereo AAC audio, 12.5 MB.",
      thumbnail: "1280×720 PNG thumbnail created from a saved episode scene.",
      uploading: "12.5 MB uploaded to YouTube as unlisted. Generated thumbnail published.",
    });
    expect(episode).toMatchObject({
      title: "The Storm",
      status: "complete",
      currentStage: "complete",
      actualCostCents: 15,
      finalVideoPath: FINAL_CUT,
      finalVideoPolicy: FINAL_VIDEO_POLICY,
      thumbnailPath: THUMBNAIL,
      youtubeVideoId: "vid-1",
      youtubeUrl: YOUTUBE_URL,
    });
    expect(episode.project.renderDraft?.audioPath).toBe(VOICE_TRACK);
    expect(series.youtube.channelId).toBe("UC-channel");
    expect(series.characters.map((character) => character.referenceImagePaths)).toEqual([
      [`/data/character-series-1-${maya!.id}/reference.png`],
      [`/data/character-series-1-${jonah!.id}/reference.png`],
    ]);

    expect(h.notices).toEqual([
      "OpenAI is creating the durable shot plan from the saved episode source…",
      "Planning checkpoint saved. Resume will generate character references; planning will not run again.",
      "Generating durable character reference images with Runware…",
      "Character checkpoint saved. Resume will generate scene assets without repeating completed references.",
      "Generating and checkpointing scene assets with Runware…",
      "Scene assets are saved. Voice generation is the next automatic checkpoint.",
      "Generating and checkpointing the episode voice track…",
      "Voice checkpoint saved. The next automatic checkpoint is editing.",
      "Editing the saved scenes and voice locally into a validated 1080p production cut. This may take several minutes…",
      "Editing checkpoint saved. The finished cut is on disk; quality control is next.",
      "Running native quality control on the saved video and audio streams…",
      "Quality-control checkpoint passed and saved. Thumbnail is next.",
      "Creating and validating the episode thumbnail from its saved scene assets…",
      "Thumbnail checkpoint saved. Uploading is the next checkpoint.",
      "Upload preflight passed: 12.5 MB MP4 plus validated thumbnail to Harbour Channel as unlisted. Starting resumable upload…",
      `Production complete. The unlisted YouTube video is available at ${YOUTUBE_URL}`,
    ]);
    const state = h.workspace.getState();
    expect(state.runningEpisodeIds.size).toBe(0);
    expect(state.currentEpisode).toEqual(episode);
    expect(state.activeSeries).toEqual(series);
  });

  test("an authored screenplay is planned as written and keeps the episode's title", async () => {
    const content = "INT. LAMP ROOM - NIGHT\nMAYA: The light stays on tonight.\n".repeat(12).trim();
    const screenplay = { id: "sp", kind: "main" as const, title: "Authoritative authored screenplay", content, locked: true, version: 1 };
    const episode = newEpisode({
      title: "Lamp Room",
      project: projectFixture({ name: "Lamp Room", script: [screenplay] }),
      autoAdvance: false,
    });
    const h = await openProducer(publishingSeries(), [episode]);
    await h.workspace.runProduction();
    const request = h.bridge.callsOf("generate_story_plan")[0]!.args.request as { creativeBrief: string };
    expect(request.creativeBrief).toBe(
      `AUTHORITATIVE SCREENPLAY. Preserve the dialogue, story beats, timing, character actions, jokes, reveal, and ending exactly. Expand it only into a detailed shot plan and production metadata; do not rewrite it.\n\n${content}`,
    );
    const stored = h.storedEpisode();
    expect(stored).toMatchObject({ title: "Lamp Room", status: "paused", currentStage: "characters" });
    expect(stored.project.name).toBe("Lamp Room");
    expect(stored.project.script).toContainEqual(screenplay);
  });

  test("time stamp digits are the first 17 digits of the text", () => {
    expect(timestampDigits("2026-01-02T03:04:05.678Z")).toBe("20260102030405678");
    expect(timestampDigits("2026-01-02T03:04:05.678901Z")).toBe("20260102030405678");
  });
});

describe("refusals change and call nothing", () => {
  const complete = () =>
    episodeFixture({
      status: "complete",
      currentStage: "complete",
      finalVideoPath: FINAL_CUT,
      finalVideoPolicy: FINAL_VIDEO_POLICY,
      steps: stepsUpTo("complete").map((step) => ({ ...step, status: "complete" as const })),
    });
  test.each<[string, Episode, string]>([
    ["approved 499 under estimate 500", newEpisode({ approvedBudgetCents: 499, estimatedCostCents: 500 }), "Raise the budget cap to at least the current estimate before production."],
    [
      "an outline-only episode",
      episodeFixture(),
      "This imported episode has only a season outline. Import its authored timed screenplay before production so Quorvane does not invent or rewrite the episode.",
    ],
    ["a complete episode", complete(), "This episode is already complete."],
  ])("%s", async (_case, episode, notice) => {
    const h = await openProducer(publishingSeries(), [episode]);
    const before = structuredClone(h.storedEpisode());
    await h.workspace.runProduction();
    expect(h.bridge.calls).toEqual([]);
    expect(h.notices).toEqual([notice]);
    expect(h.storedEpisode()).toEqual(before);
    expect(h.workspace.getState().runningEpisodeIds.size).toBe(0);
  });

  test("a 1,200-second episode fails planning before any paid call", async () => {
    const h = await openProducer(publishingSeries(), [newEpisode({ targetDurationSeconds: 1200 })]);
    await h.workspace.runProduction();
    expect(h.commands()).toEqual([]);
    const text = "Target duration must be between 15 and 900 seconds.";
    expect(h.notices.at(-1)).toBe(text);
    expect(h.storedEpisode()).toMatchObject({ status: "failed", currentStage: "planning", lastError: text });
    expect(h.storedEpisode().steps.find((step) => step.stage === "planning")).toMatchObject({ status: "failed", attempt: 1, message: text });
  });
});

/**
 * Makes the bridge refuse one call, the first that `matches` picks, as the library does when its
 * database is locked; the refused call is logged and does nothing.
 */
function refuseOnce(bridge: FakeNativeBridge, matches: (name: string, args: Record<string, unknown>) => boolean): void {
  let refused = false;
  const invoke = bridge.invoke.bind(bridge);
  bridge.invoke = async (name, args = {}) => {
    if (refused || !matches(name, args)) return invoke(name, args);
    refused = true;
    bridge.calls.push({ name, args: structuredClone(args) });
    throw LOCKED;
  };
}

const LOCKED = "Could not save library item: database is locked";
const planArrived = (bridge: FakeNativeBridge) => bridge.callsOf("generate_story_plan").length > 0;
const savesKind = (args: Record<string, unknown>, kind: string) => (args.item as { kind?: string } | undefined)?.kind === kind;
const storedPlanningComplete = (bridge: FakeNativeBridge) =>
  (bridge.libraryItems.get("episode-1")!.payload as Episode).steps.some((step) => step.stage === "planning" && step.status === "complete");

describe("a planning step that fails after its plan arrived is retried as planning", () => {
  test.each<[string, (bridge: FakeNativeBridge) => (name: string, args: Record<string, unknown>) => boolean]>([
    ["the episode save is refused once", (bridge) => (name, args) => name === "save_library_item" && savesKind(args, "episode") && planArrived(bridge)],
    ["the library refresh fails once after the planning save", (bridge) => (name) => name === "list_library_items" && storedPlanningComplete(bridge)],
    ["the series store is refused once", (bridge) => (name, args) => name === "save_library_item" && savesKind(args, "series") && planArrived(bridge)],
  ])("%s", async (_case, refusal) => {
    const bridge = productionBridge();
    const cast = [characterFixture({ id: "c1", name: "Gull", locked: false })];
    const h = await openProducer(publishingSeries({ characters: cast }), [newEpisode({ autoAdvance: false })], { bridge });
    refuseOnce(bridge, refusal(bridge));

    await h.workspace.runProduction();
    expect(h.notices.at(-1)).toBe(LOCKED);
    // The failed copy is the episode the request was built from: no plan title that would pose as an outline import.
    expect(h.storedEpisode()).toMatchObject({ title: "Untitled episode", status: "failed", currentStage: "planning", lastError: LOCKED });
    expect(h.storedEpisode().project.name).toBe("Untitled episode");
    expect(h.storedSeries().characters).toEqual(cast);
    expect(h.workspace.getState().activeSeries!.characters).toEqual(cast);

    await h.workspace.runProduction();
    const plans = h.bridge.callsOf("generate_story_plan");
    expect(plans).toHaveLength(2);
    // The same bytes, so the story checkpoint answers the repeat without a new charge.
    expect(JSON.stringify(plans[1]!.args)).toBe(JSON.stringify(plans[0]!.args));
    expect(h.notices).not.toContain(OUTLINE_ONLY_NOTICE);
    const stored = h.storedEpisode();
    expect(stored).toMatchObject({ title: "The Storm", status: "paused", currentStage: "characters" });
    expect(stored.steps.find((step) => step.stage === "planning")).toMatchObject({ status: "complete", attempt: 2 });
    expect(h.storedSeries().characters.map((character) => character.name)).toEqual(["Maya", "Jonah"]);
    expect(h.workspace.getState().activeSeries).toEqual(h.storedSeries());
  });

  test("an episode an earlier build left failed at planning under its plan's title plans again", async () => {
    const stranded = newEpisode({
      title: "The Storm",
      status: "failed",
      currentStage: "planning",
      lastError: LOCKED,
      autoAdvance: false,
      steps: stepsUpTo("planning", "failed"),
      project: projectFixture({ name: "The Storm" }),
    });
    const h = await openProducer(publishingSeries(), [stranded]);
    await h.workspace.runProduction();
    expect(h.commands()).toEqual(["generate_story_plan"]);
    expect(h.storedEpisode()).toMatchObject({ status: "paused", currentStage: "characters" });
  });
});

/** An episode paused at a stage after planning, with its project's scenes and the series' cast. */
function plannedEpisode(stage: "characters" | "assets", overrides: Partial<Episode> = {}): Episode {
  return newEpisode({
    title: "The Storm",
    status: "paused",
    currentStage: stage,
    autoAdvance: false,
    steps: stepsUpTo(stage),
    project: projectFixture({ name: "The Storm", scenes: scenes(3), renderDraft: { scenes: [] } }),
    ...overrides,
  });
}

describe("budget", () => {
  const reached = (spent: string, maximum: string) =>
    `Recorded spend ${spent} has reached the Maximum spend of ${maximum}, so no paid request was sent. Raise Maximum spend, then resume production.`;
  const atVoice = (overrides: Partial<Episode>) =>
    newEpisode({ title: "The Storm", status: "paused", currentStage: "voice", steps: stepsUpTo("voice"), project: projectFixture({ name: "The Storm" }), ...overrides });

  test.each<[string, Episode, string, string]>([
    ["planning, 400 recorded of 300", newEpisode({ approvedBudgetCents: 300, actualCostCents: 400 }), "planning", reached("$4.00", "$3.00")],
    ["planning, 300 recorded of 300", newEpisode({ approvedBudgetCents: 300, actualCostCents: 300 }), "planning", reached("$3.00", "$3.00")],
    ["voice, 400 recorded of 300", atVoice({ approvedBudgetCents: 300, actualCostCents: 400 }), "voice", reached("$4.00", "$3.00")],
  ])("%s: nothing is sent and the step stops with what was spent and how to go on", async (_case, episode, stage, text) => {
    const h = await openProducer(publishingSeries(), [episode]);
    await h.workspace.runProduction();
    expect(h.commands()).toEqual([]);
    expect(h.notices.at(-1)).toBe(text);
    expect(h.storedEpisode()).toMatchObject({ status: "failed", currentStage: stage, lastError: text, actualCostCents: episode.actualCostCents });
  });

  test("under Maximum spend the same episode plans", async () => {
    const h = await openProducer(publishingSeries(), [newEpisode({ approvedBudgetCents: 300, actualCostCents: 299, autoAdvance: false })]);
    await h.workspace.runProduction();
    expect(h.commands()).toEqual(["generate_story_plan"]);
    expect(h.storedEpisode()).toMatchObject({ status: "paused", currentStage: "characters" });
  });

  test("with exactly 2 cents left one more image is requested, then the stage stops", async () => {
    const h = await openProducer(publishingSeries(), [plannedEpisode("assets", { approvedBudgetCents: 300, estimatedCostCents: 270, actualCostCents: 298 })]);
    await h.workspace.runProduction();
    const images = h.bridge.callsOf("generate_runware_image");
    expect(images.map((call) => (call.args.request as { remainingBudgetCents: number }).remainingBudgetCents)).toEqual([2]);
    const text = "The episode budget was reached before scene generation completed.";
    expect(h.notices.at(-1)).toBe(text);
    const stored = h.storedEpisode();
    expect(stored).toMatchObject({ status: "failed", currentStage: "assets", actualCostCents: 301, lastError: text });
    expect(stored.project.renderDraft?.scenes.map((scene) => scene.id)).toEqual(["scene-1"]);
  });

  test("an overspent image fails the stage after the image and its charge are stored; the retry asks only the rest", async () => {
    const bridge = productionBridge();
    bridge.replyOnce("generate_runware_image", { outputPath: "/data/scene-2.png", actualCostCents: 40, budgetExceeded: true });
    const episode = plannedEpisode("assets");
    // Scene 1 was made by an earlier attempt: the draft keeps scene order as entries are added.
    episode.project.renderDraft = { scenes: [{ id: "scene-1", sourcePath: "/data/scene-1.png", durationSeconds: 6, motion: "push_in" }] };
    const h = await openProducer(publishingSeries(), [episode], { bridge });
    await h.workspace.runProduction();
    const text =
      "Runware reported a higher-than-expected charge. The completed image and actual charge were saved, and production stopped before another paid request.";
    let stored = h.storedEpisode();
    expect(stored).toMatchObject({ status: "failed", actualCostCents: 40, lastError: text });
    expect(stored.project.renderDraft?.scenes.map((scene) => [scene.id, scene.sourcePath])).toEqual([
      ["scene-1", "/data/scene-1.png"],
      ["scene-2", "/data/scene-2.png"],
    ]);
    expect(stored.project.scenes[1]).toMatchObject({ status: "complete", selectedAssetId: "/data/scene-2.png" });

    h.clear();
    await h.workspace.runProduction();
    expect(h.bridge.callsOf("generate_runware_image").map((call) => (call.args.request as { assetName: string }).assetName)).toEqual(["scene-3"]);
    stored = h.storedEpisode();
    expect(stored.project.renderDraft?.scenes.map((scene) => scene.id)).toEqual(["scene-1", "scene-2", "scene-3"]);
    expect(stored.steps.find((step) => step.stage === "assets")).toMatchObject({ status: "complete", attempt: 2 });
  });

  test("without a Runware key the checkpoint fails before any image", async () => {
    const bridge = productionBridge();
    bridge.credentials.runware = false;
    const h = await openProducer(publishingSeries(), [plannedEpisode("characters")], { bridge });
    await h.workspace.runProduction();
    const text = "Runware is required for this checkpoint. Save its key in Providers, then retry this same checkpoint.";
    expect(h.commands()).toEqual(["check_runware_api_key"]);
    expect(h.storedEpisode()).toMatchObject({ status: "failed", currentStage: "characters", lastError: text });
    expect(h.notices.at(-1)).toBe(text);
  });

  test("two of three characters with references: one request, counted in the step message", async () => {
    const cast = [
      characterFixture({ id: "c1", name: "Maya", referenceImagePaths: ["/refs/maya.png"] }),
      characterFixture({ id: "c2", name: "Jonah", canonicalPrompt: "" }),
      characterFixture({ id: "c3", name: "Gull", referenceImagePaths: ["/refs/gull.png"] }),
    ];
    const episode = plannedEpisode("characters");
    episode.project.characters = structuredClone(cast);
    const h = await openProducer(publishingSeries({ characters: cast }), [episode]);
    await h.workspace.runProduction();
    expect(h.bridge.callsOf("generate_runware_image").map((call) => (call.args.request as { sourceRevision: string }).sourceRevision)).toEqual([
      "character-series-1-c2",
    ]);
    expect(h.notices[0]).toBe("Reusing 2 saved character references; generating only missing references with Runware…");
    const stored = h.storedEpisode();
    expect(stepMessages(stored).characters).toBe("2 character references reused; 1 missing reference generated or restored from cache.");
    expect(stored.project.characters[1]!.referenceImagePaths).toEqual(["/data/character-series-1-c2/reference.png"]);
    expect(h.storedSeries().characters[1]!.referenceImagePaths).toEqual(["/data/character-series-1-c2/reference.png"]);
  });

  test("a budget lowered during the first image stops the stage after it and stays lowered", async () => {
    const bridge = productionBridge();
    const h = await openProducer(publishingSeries(), [plannedEpisode("assets", { autoAdvance: true })], { bridge });
    bridge.replyOnce("generate_runware_image", async () => {
      // The Episode Producer stores "Maximum spend" at once while the image is being made.
      const shown = h.workspace.getState().currentEpisode!;
      await h.workspace.saveEpisode({ ...shown, approvedBudgetCents: 3, estimatedCostCents: 0 });
      return { outputPath: "/data/scene-1.png", actualCostCents: 2, budgetExceeded: false };
    });
    await h.workspace.runProduction();
    expect(h.bridge.callsOf("generate_runware_image")).toHaveLength(1);
    const stored = h.storedEpisode();
    expect(stored).toMatchObject({
      approvedBudgetCents: 3,
      actualCostCents: 2,
      status: "failed",
      lastError: "The episode budget was reached before scene generation completed.",
    });
    expect(h.workspace.getState().currentEpisode?.approvedBudgetCents).toBe(3);
  });

  test("a budget lowered while an image is being stored holds, and the stored image is kept", async () => {
    const bridge = productionBridge();
    const h = await openProducer(publishingSeries(), [plannedEpisode("assets", { autoAdvance: true })], { bridge });
    // The creator lowers "Maximum spend" while the run's store of the first image is still in flight.
    let lowered = false;
    const invoke = bridge.invoke.bind(bridge);
    bridge.invoke = async (name, args = {}) => {
      const item = args.item as { kind?: string } | undefined;
      if (lowered || name !== "save_library_item" || item?.kind !== "episode" || bridge.callsOf("generate_runware_image").length !== 1) {
        return invoke(name, args);
      }
      lowered = true;
      const storing = invoke(name, args);
      const shown = h.workspace.getState().currentEpisode!;
      await h.workspace.saveEpisode({ ...shown, approvedBudgetCents: 3, estimatedCostCents: 0 });
      return storing;
    };
    await h.workspace.runProduction();
    expect(h.bridge.callsOf("generate_runware_image")).toHaveLength(1);
    const stored = h.storedEpisode();
    expect(stored).toMatchObject({
      approvedBudgetCents: 3,
      actualCostCents: 3,
      status: "failed",
      lastError: "The episode budget was reached before scene generation completed.",
    });
    expect(stored.project.renderDraft?.scenes.map((scene) => scene.id)).toEqual(["scene-1"]);
    expect(h.workspace.getState().currentEpisode?.approvedBudgetCents).toBe(3);
  });
});

test("a vertical series still asks 1344 x 768 scene images and renders, checks and frames for 9:16", async () => {
  const series = publishingSeries({ aspectRatio: "9:16" });
  const h = await openProducer({ ...series, youtube: { ...series.youtube, autoUpload: false } }, [plannedEpisode("assets", { autoAdvance: true })]);
  await h.workspace.runProduction();
  const request = (name: string) => h.bridge.callsOf(name).map((call) => call.args.request as Record<string, unknown>);
  expect(request("generate_runware_image").map(({ width, height }) => [width, height])).toEqual(Array(3).fill([1344, 768]));
  expect(request("render_episode_edit")[0]).toMatchObject({ preset: "vertical1080p30" });
  expect(request("validate_episode_render")[0]).toMatchObject({ preset: "vertical1080p30" });
  expect(request("create_episode_thumbnail")[0]).toMatchObject({ aspectRatio: "9:16" });
  expect(request("render_episode_edit")[0]).not.toHaveProperty("ffmpegPath");
  expect(h.storedEpisode()).toMatchObject({ status: "complete", currentStage: "complete" });
});

describe("recovery", () => {
  test("an episode left running at voice is failed on opening; the next run calls only voice, attempt 2", async () => {
    const draftScenes = scenes(2).map((scene) => ({ id: scene.id, sourcePath: `/data/${scene.id}.png`, durationSeconds: 6, motion: "push_in" as const }));
    const interrupted = newEpisode({
      title: "The Storm",
      status: "running",
      currentStage: "voice",
      autoAdvance: false,
      steps: stepsUpTo("voice", "running"),
      project: projectFixture({ name: "The Storm", scenes: scenes(2), renderDraft: { scenes: draftScenes } }),
    });
    const h = await openProducer(publishingSeries(), []);
    await saveEpisodeRecord(h.bridge, interrupted);
    h.clear();
    await h.workspace.openEpisode(interrupted.id);
    const text =
      "The app closed while voice was running. No worker is active now. Resume production to retry only this checkpoint; completed checkpoints remain saved.";
    expect(h.storedEpisode(interrupted.id)).toMatchObject({ status: "failed", currentStage: "voice", lastError: text });
    expect(h.notices).toEqual(["Recovered an interrupted checkpoint. No worker was active; Resume will retry only that step."]);

    h.clear();
    await h.workspace.runProduction();
    expect(h.commands()).toEqual(["generate_openai_voice"]);
    const stored = h.storedEpisode(interrupted.id);
    expect(stored.steps.find((step) => step.stage === "voice")).toMatchObject({ status: "complete", attempt: 2 });
    expect(stored).toMatchObject({ status: "paused", currentStage: "editing" });
    expect(stored.project.renderDraft).toEqual({ scenes: draftScenes, audioPath: VOICE_TRACK });
  });
});

/** An episode paused at uploading with its final and thumbnail. */
function episodeAtUpload(overrides: Partial<Episode> = {}): Episode {
  return newEpisode({
    title: "The Storm",
    status: "paused",
    currentStage: "uploading",
    steps: stepsUpTo("uploading"),
    finalVideoPath: FINAL_CUT,
    finalVideoPolicy: FINAL_VIDEO_POLICY,
    thumbnailPath: THUMBNAIL,
    ...overrides,
  });
}

describe("upload", () => {
  test("automatic upload off skips the upload without a YouTube command", async () => {
    const h = await openProducer(publishingSeries({ youtube: { channelId: "", playlistId: "", privacy: "unlisted", autoUpload: false, requirePublicConfirmation: true } }), [episodeAtUpload()]);
    await h.workspace.runProduction();
    expect(h.commands()).toEqual([]);
    expect(h.notices).toEqual(["Production is complete. YouTube upload was skipped because automatic publishing is off."]);
    const stored = h.storedEpisode();
    expect(stored).toMatchObject({ status: "complete", currentStage: "complete" });
    expect(stored.steps.find((step) => step.stage === "uploading")).toMatchObject({
      status: "skipped",
      message: "Automatic YouTube upload was turned off; the validated final MP4 remains on this computer.",
    });
  });

  test.each([
    ["public privacy", { privacy: "public" as const, madeForKids: false }, "Automatic public publishing is disabled. Choose Private or Unlisted in the Series Bible."],
    ["no made-for-kids choice", { privacy: "unlisted" as const, madeForKids: undefined }, "Choose whether this series is made for kids in the Series Bible before uploading."],
  ])("%s is refused before any YouTube command", async (_case, youtube, text) => {
    const series = publishingSeries();
    const h = await openProducer(publishingSeries({ youtube: { ...series.youtube, ...youtube } }), [episodeAtUpload()]);
    await h.workspace.runProduction();
    expect(h.commands()).toEqual([]);
    expect(h.storedEpisode()).toMatchObject({ status: "failed", currentStage: "uploading", lastError: text });
  });

  test("an existing receipt is reused with its own notice and message", async () => {
    const bridge = productionBridge()
      .reply("preflight_youtube_upload", { channelId: "UC-channel", channelTitle: "Harbour Channel", privacy: "private", videoBytes: 1, thumbnailReady: false, existingReceipt: true })
      .reply("upload_youtube_video", { videoId: "vid-1", youtubeUrl: YOUTUBE_URL, privacy: "private", bytesUploaded: 13_107_200, thumbnailUploaded: false, cached: true });
    const series = publishingSeries();
    const h = await openProducer(publishingSeries({ youtube: { ...series.youtube, privacy: "private", channelId: "UC-channel" } }), [episodeAtUpload()], { bridge });
    await h.workspace.runProduction();
    expect(h.bridge.callsOf("upload_youtube_video")[0]!.args.request).toMatchObject({ privacy: "private", expectedChannelId: "UC-channel" });
    expect(h.notices).toEqual([
      "A verified upload receipt already exists for Harbour Channel. Reusing it without creating a duplicate video…",
      `Production complete. The private YouTube video is available at ${YOUTUBE_URL}`,
    ]);
    expect(stepMessages(h.storedEpisode()).uploading).toBe("12.5 MB reused from the native upload receipt as private.");
  });
});

/** The Storm, paused before its voice checkpoint, whose voice request the bridge holds until `release`. */
function stormWithHeldVoice() {
  const bridge = productionBridge();
  const release = bridge.holdOnce("generate_openai_voice", { outputPath: VOICE_TRACK, segmentCount: 1, cachedSegments: 0, actualCostCents: null });
  const episode = newEpisode({
    title: "The Storm",
    status: "paused",
    currentStage: "voice",
    autoAdvance: false,
    steps: stepsUpTo("voice"),
    project: projectFixture({ name: "The Storm", renderDraft: { scenes: [] } }),
  });
  return { bridge, release, episode };
}

describe("runs of one episode and of one series", () => {
  test("a second start during a run calls nothing", async () => {
    const { bridge, release, episode } = stormWithHeldVoice();
    const h = await openProducer(publishingSeries(), [episode], { bridge });
    const first = h.workspace.runProduction();
    await vi.waitFor(() => expect(h.bridge.callsOf("generate_openai_voice")).toHaveLength(1));
    expect(h.workspace.getState().runningEpisodeIds.has("episode-1")).toBe(true);
    const callsBefore = h.bridge.calls.length;
    await h.workspace.runProduction();
    expect(h.bridge.calls.length).toBe(callsBefore);
    release();
    await first;
    expect(h.bridge.callsOf("generate_openai_voice")).toHaveLength(1);
    expect(h.workspace.getState().runningEpisodeIds.size).toBe(0);
  });

  test("a reference stored by one run survives another run's series save", async () => {
    const bridge = productionBridge();
    const cast = [characterFixture({ id: "c1", name: "Maya", canonicalPrompt: "Maya, a tall keeper" })];
    const uploadEpisode = episodeAtUpload({ id: "episode-2", autoAdvance: false });
    uploadEpisode.project = { ...uploadEpisode.project, characters: structuredClone(cast) };
    const characterEpisode = plannedEpisode("characters");
    characterEpisode.project.characters = structuredClone(cast);
    const release = bridge.holdOnce("preflight_youtube_upload", { channelId: "UC-channel", channelTitle: "Harbour Channel", privacy: "unlisted", videoBytes: 1, thumbnailReady: true, existingReceipt: false });
    const h = await openProducer(publishingSeries({ characters: cast }), [characterEpisode, uploadEpisode], { bridge });
    const series = h.workspace.getState().activeSeries!;

    // The upload of episode 2 waits in its preflight while episode 1 stores a paid reference.
    const uploadRun = h.workspace.runProduction(series, uploadEpisode);
    await vi.waitFor(() => expect(h.bridge.callsOf("preflight_youtube_upload")).toHaveLength(1));
    await h.workspace.runProduction(series, characterEpisode);
    expect(h.storedSeries().characters[0]!.referenceImagePaths).toEqual(["/data/character-series-1-c1/reference.png"]);
    release();
    await uploadRun;

    const stored = h.storedSeries();
    expect(stored.youtube.channelId).toBe("UC-channel");
    expect(stored.characters[0]!.referenceImagePaths).toEqual(["/data/character-series-1-c1/reference.png"]);
    expect(h.storedEpisode("episode-2").status).toBe("complete");
  });

  test("a reference stored by one run survives another run's planned cast", async () => {
    const bridge = productionBridge();
    const cast = [characterFixture({ id: "c1", name: "Maya", canonicalPrompt: "Maya, a tall keeper", locked: true })];
    const characterEpisode = plannedEpisode("characters");
    characterEpisode.project.characters = structuredClone(cast);
    const planningEpisode = newEpisode({ id: "episode-2", autoAdvance: false });
    planningEpisode.project = { ...planningEpisode.project, characters: structuredClone(cast) };
    const release = bridge.holdOnce("generate_story_plan", { plan: storyPlan(), provider: "openai-responses", model: "gpt-test", requestId: "r", generatedAt: RUN_TIME, actualCostCents: null });
    const h = await openProducer(publishingSeries({ characters: cast }), [characterEpisode, planningEpisode], { bridge });
    const series = h.workspace.getState().activeSeries!;

    // Episode 2 waits for its shot plan while episode 1 pays for Maya's reference.
    const planningRun = h.workspace.runProduction(series, planningEpisode);
    await vi.waitFor(() => expect(h.bridge.callsOf("generate_story_plan")).toHaveLength(1));
    await h.workspace.runProduction(series, characterEpisode);
    release();
    await planningRun;

    const reference = "/data/character-series-1-c1/reference.png";
    const stored = h.storedSeries();
    expect(stored.characters.map((character) => [character.name, character.referenceImagePaths])).toEqual([
      ["Maya", [reference]],
      ["Jonah", []],
    ]);
    expect(h.storedEpisode("episode-2").project.characters[0]!.referenceImagePaths).toEqual([reference]);

    // Episode 2's own characters checkpoint then reuses Maya's reference and pays only for Jonah.
    h.clear();
    await h.workspace.runProduction(h.workspace.getState().activeSeries!, h.storedEpisode("episode-2"));
    expect(h.bridge.callsOf("generate_runware_image").map((call) => (call.args.request as { prompt: string }).prompt)).toEqual([
      expect.stringMatching(/^Jonah\. Full-body/),
    ]);
  });

  test("a run of one series leaves another open series and its episode list alone", async () => {
    const { bridge, release, episode } = stormWithHeldVoice();
    const h = await openProducer(publishingSeries(), [episode], { bridge });
    const fog = publishingSeries({ id: "series-2", title: "Fog Town" });
    await saveSeriesRecord(bridge, fog);
    await saveEpisodeRecord(bridge, newEpisode({ id: "episode-9", seriesId: "series-2", title: "Low Tide" }));

    // The voice checkpoint of Harbour Lights ends while the creator has Fog Town open.
    const run = h.workspace.runProduction();
    await vi.waitFor(() => expect(h.bridge.callsOf("generate_openai_voice")).toHaveLength(1));
    await h.workspace.openSeries("series-2");
    release();
    await run;

    // Opening Fog Town closed The Storm: it is not shown again under Fog Town, where Start would
    // produce it with Fog Town's cast and YouTube settings.
    const state = h.workspace.getState();
    expect(state.activeSeries?.id).toBe("series-2");
    expect(state.currentEpisode).toBeNull();
    expect(state.episodeItems.map((item) => item.name)).toEqual(["Low Tide"]);
    expect(h.storedEpisode()).toMatchObject({ status: "paused", currentStage: "editing" });
  });

  test("a run goes on unseen while the creator works on another episode of its series", async () => {
    const { bridge, release, episode: storm } = stormWithHeldVoice();
    const calm = newEpisode({ id: "episode-2", title: "The Calm" });
    const h = await openProducer(publishingSeries(), [storm, calm], { bridge });

    const run = h.workspace.runProduction();
    await vi.waitFor(() => expect(h.bridge.callsOf("generate_openai_voice")).toHaveLength(1));
    await h.workspace.openEpisode("episode-2");
    release();
    await run;

    // The Calm stays open, so the creator's next change is The Calm's; The Storm's run is stored.
    expect(h.workspace.getState().currentEpisode?.id).toBe("episode-2");
    await h.workspace.saveEpisode({ ...h.workspace.getState().currentEpisode!, approvedBudgetCents: 4321 });
    expect(h.storedEpisode("episode-2").approvedBudgetCents).toBe(4321);
    expect(h.storedEpisode()).toMatchObject({ status: "paused", currentStage: "editing", approvedBudgetCents: storm.approvedBudgetCents });
  });

  test("a run that stores its series leaves another open series active", async () => {
    const bridge = productionBridge();
    const release = bridge.holdOnce("generate_story_plan", { plan: storyPlan(), provider: "openai-responses", model: "gpt-test", requestId: "r", generatedAt: RUN_TIME, actualCostCents: null });
    const h = await openProducer(publishingSeries(), [newEpisode({ autoAdvance: false })], { bridge });
    await saveSeriesRecord(bridge, publishingSeries({ id: "series-2", title: "Fog Town" }));

    const run = h.workspace.runProduction();
    await vi.waitFor(() => expect(h.bridge.callsOf("generate_story_plan")).toHaveLength(1));
    await h.workspace.openSeries("series-2");
    release();
    await run;

    expect(h.workspace.getState()).toMatchObject({ activeSeries: { id: "series-2" }, currentEpisode: null });
    expect(h.storedEpisode()).toMatchObject({ currentStage: "characters" });
    expect(h.storedSeries().characters.map((character) => character.name)).toEqual(storyPlan().characters.map((character) => character.name));
  });

  test("a bible saved while the run stores a reference keeps both the edit and the reference", async () => {
    const bridge = productionBridge();
    const cast = [
      characterFixture({ id: "c1", name: "Maya", canonicalPrompt: "Maya, a tall keeper" }),
      characterFixture({ id: "c2", name: "Jonah", canonicalPrompt: "Jonah, a fisherman" }),
    ];
    const episode = plannedEpisode("characters");
    episode.project.characters = structuredClone(cast);
    const h = await openProducer(publishingSeries({ characters: cast }), [episode], { bridge });
    // The creator saves the bible while the run's store of the first reference is still in flight.
    let edited = false;
    const invoke = bridge.invoke.bind(bridge);
    bridge.invoke = async (name, args = {}) => {
      const item = args.item as { kind?: string } | undefined;
      if (edited || name !== "save_library_item" || item?.kind !== "series" || bridge.callsOf("generate_runware_image").length !== 1) {
        return invoke(name, args);
      }
      edited = true;
      const storing = invoke(name, args);
      const shown = h.workspace.getState().activeSeries!;
      await h.workspace.saveSeries({ ...shown, premise: "A keeper guards the last light on the coast." });
      return storing;
    };
    await h.workspace.runProduction();
    expect(h.bridge.callsOf("generate_runware_image")).toHaveLength(2);
    const stored = h.storedSeries();
    expect(stored.premise).toBe("A keeper guards the last light on the coast.");
    expect(stored.characters.map((character) => character.referenceImagePaths)).toEqual([
      ["/data/character-series-1-c1/reference.png"],
      ["/data/character-series-1-c2/reference.png"],
    ]);
    expect(h.workspace.getState().activeSeries).toEqual(stored);
  });
});
