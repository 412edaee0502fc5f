// A producer workspace over the fake native bridge for tests of the production run: a fixed clock,
// a sleep that records its waits, memory storage, the notice history, scripted replies of the
// story, media, render, cloud and YouTube commands, and readers of what the library holds.
import type { RunpodJob, StoryPlan } from "../bridge/command-records";
import { saveEpisodeRecord, saveSeriesRecord } from "../bridge/library";
import type { EpisodeStage, StepStatus } from "../records/enums";
import { episodeStages } from "../records/enums";
import type { Episode, Scene, Series } from "../records/schemas";
import { CLOUD_RENDER_PREFERENCES_KEY, type CloudRenderPreferences } from "../production/cloud-render";
import { FFMPEG_PATH_STORAGE_KEY } from "../production/ffmpeg-path";
import { createProducerWorkspace, type ProducerWorkspace } from "../production/workspace";
import { FakeNativeBridge, type FakeHandler } from "./fake-bridge";
import { episodeFixture, projectFixture, sceneFixture, seriesFixture } from "./fixtures";
import { MemoryStorage } from "./memory-storage";

export const RUN_TIME = "2026-01-02T03:04:05.678Z";
export const FFMPEG_PATH = "/opt/ffmpeg/bin/ffmpeg";
export const FINAL_CUT = "/data/productions/episode-1/editing/episode-final-cut.mp4";
export const THUMBNAIL = "/data/productions/episode-1/thumbnail/episode-thumbnail.png";
export const VOICE_TRACK = "/data/productions/episode-1/voice/episode-voice.mp3";
export const YOUTUBE_URL = "https://youtu.be/vid-1";

/** The library and dialog commands; everything else is production work. */
const HOUSEKEEPING = new Set([
  "list_library_items",
  "load_library_item",
  "save_library_item",
  "reconcile_runpod_jobs",
]);

export function storyPlan(sceneCount = 3): StoryPlan {
  return {
    title: "The Storm",
    premise: "A keeper and a storm",
    audience: "Everyone",
    tone: "Warm",
    goal: "Keep the light burning",
    visualStyle: "Ink",
    continuityNotes: [],
    characters: [
      { name: "Maya", role: "Keeper", appearance: "Tall", personality: "Patient", clothing: "Coat", palette: ["#111"], canonicalPrompt: "Maya, a tall keeper" },
      { name: "Jonah", role: "Brother", appearance: "Small", personality: "Curious", clothing: "Cap", palette: ["#222"], canonicalPrompt: "" },
    ],
    script: [
      { kind: "hook", title: "Hook", content: "The lamp goes dark." },
      { kind: "main", title: "Climb", content: "Maya climbs the tower in the rain." },
      { kind: "payoff", title: "Light", content: "The light returns to the bay." },
    ],
    scenes: Array.from({ length: sceneCount }, (_, order) => ({
      order,
      title: `Scene ${order + 1}`,
      narration: "The storm rolls in.",
      durationSeconds: 200,
      visualPurpose: "Mood",
      characterAction: "Climbs",
      expression: "Focused",
      pose: "Climbing",
      background: "Tower",
      props: [],
      cameraFraming: "Wide",
      cameraMotion: "push_in" as const,
      artDirection: "Ink",
      imagePrompt: `A stick-figure keeper, shot ${order + 1}`,
      animationPrompt: "",
      negativePrompt: "",
      transition: "cut",
      soundEffect: "",
      musicCue: "",
      captionEmphasis: [],
    })),
  };
}

/** A series that publishes automatically as unlisted, not made for kids. */
export function publishingSeries(overrides: Partial<Series> = {}): Series {
  return seriesFixture({
    youtube: { channelId: "", playlistId: "", privacy: "unlisted", autoUpload: true, madeForKids: false, requirePublicConfirmation: true },
    ...overrides,
  });
}

/** A new episode that has not been planned (600 seconds, approved 500, estimate 270). */
export function newEpisode(overrides: Partial<Episode> = {}): Episode {
  return episodeFixture({ title: "Untitled episode", project: projectFixture({ name: "Untitled episode" }), ...overrides });
}

/** The steps of an episode whose stages before `stage` are complete and the rest pending. */
export function stepsUpTo(stage: EpisodeStage, status: StepStatus = "pending"): Episode["steps"] {
  const at = episodeStages.indexOf(stage);
  return episodeStages.map((candidate, index) => ({
    stage: candidate,
    status: index < at ? ("complete" as const) : index === at ? status : ("pending" as const),
    attempt: index === at && status !== "pending" ? 1 : 0,
    message: "",
  }));
}

export function scenes(count: number): Scene[] {
  return Array.from({ length: count }, (_, order) =>
    sceneFixture({ id: `scene-${order + 1}`, order, imagePrompt: `A stick-figure keeper, shot ${order + 1}`, durationSeconds: 6 }),
  );
}

/** An episode paused at editing: two draft scenes, a voice track, autoAdvance off. */
export function episodeAtEditing(overrides: Partial<Episode> = {}): Episode {
  const planned = scenes(2);
  return newEpisode({
    status: "paused",
    currentStage: "editing",
    autoAdvance: false,
    steps: stepsUpTo("editing"),
    project: projectFixture({
      name: "The Storm",
      scenes: planned,
      renderDraft: {
        scenes: planned.map((scene) => ({ id: scene.id, sourcePath: `/data/${scene.id}.png`, durationSeconds: 6, motion: "push_in" as const })),
        audioPath: VOICE_TRACK,
      },
      updatedAt: RUN_TIME,
    }),
    ...overrides,
  });
}

export function runpodJob(overrides: Partial<RunpodJob> = {}): RunpodJob {
  return {
    jobId: "job-1",
    episodeId: "episode-1",
    sourceFingerprint: "a".repeat(64),
    status: "rendering",
    progressMessage: "Rendering scenes",
    progressPercent: 40,
    terminationVerified: false,
    ...overrides,
  };
}

export function completedJob(overrides: Partial<RunpodJob> = {}): RunpodJob {
  return runpodJob({
    status: "completed",
    progressMessage: "Cloud render completed",
    progressPercent: 100,
    gpuType: "NVIDIA RTX A5000",
    outputPath: "/data/cloud/episode-final-cut.mp4",
    outputSha256: "b".repeat(64),
    terminationVerified: true,
    ...overrides,
  });
}

export function preflightReply(overrides: Record<string, unknown> = {}) {
  return {
    ready: true,
    estimatedMaximumCents: 42,
    sourceFingerprint: "a".repeat(64),
    jobId: "job-1",
    message: "Runpod is configured; no Pod is created until you confirm",
    gpuLadder: ["A5000", "3090"],
    safeToFallback: true,
    retimed: false,
    ...overrides,
  };
}

/** A fake bridge whose production commands succeed: 3 cents per image, a 12.5 MB final. */
export function productionBridge(): FakeNativeBridge {
  const bridge = new FakeNativeBridge();
  bridge.credentials.runware = true;
  bridge
    .reply("reconcile_runpod_jobs", [])
    .reply("generate_story_plan", { plan: storyPlan(), provider: "openai-responses", model: "gpt-test", requestId: "r", generatedAt: RUN_TIME, inputTokens: 1, outputTokens: 1, actualCostCents: null })
    .reply("generate_runware_image", (args: Record<string, unknown>) => {
      const request = args.request as Record<string, unknown>;
      return {
        outputPath: `/data/${String(request.sourceRevision)}/${String(request.assetName)}.png`,
        width: request.width,
        height: request.height,
        provider: "runware",
        model: "runware-test",
        requestId: "r",
        actualCostCents: 3,
        budgetExceeded: false,
        cached: false,
      };
    })
    .reply("generate_openai_voice", { outputPath: VOICE_TRACK, model: "tts", voiceProfile: "series-cast", segmentCount: 2, cachedSegments: 0, actualCostCents: null })
    .reply("render_episode_edit", { outputPath: FINAL_CUT, sceneCount: 3, width: 1920, height: 1080, fps: 30, cached: false, retimingMessage: null })
    .reply("validate_episode_render", { outputPath: FINAL_CUT, bytesWritten: 13_107_200, presetName: "delivery1080p30", width: 1920, height: 1080, fps: 30 })
    .reply("create_episode_thumbnail", { outputPath: THUMBNAIL, width: 1280, height: 720, bytesWritten: 1000, cached: false, sourcePath: "/data/a.png" })
    .reply("preflight_youtube_upload", { channelId: "UC-channel", channelTitle: "Harbour Channel", privacy: "unlisted", videoBytes: 13_107_200, thumbnailReady: true, existingReceipt: false })
    .reply("upload_youtube_video", { videoId: "vid-1", youtubeUrl: YOUTUBE_URL, privacy: "unlisted", bytesUploaded: 13_107_200, thumbnailUploaded: true, cached: false });
  return bridge;
}

export interface Harness {
  bridge: FakeNativeBridge;
  storage: MemoryStorage;
  workspace: ProducerWorkspace;
  /** Every notice shown since the harness began recording. */
  notices: string[];
  /** Every wait the workspace asked for, in milliseconds. */
  sleeps: number[];
  /** The production commands called since recording began, in order. */
  commands(): string[];
  storedEpisode(id?: string): Episode;
  storedSeries(id?: string): Series;
  /** Forgets the calls and notices so far. */
  clear(): void;
}

export interface HarnessOptions {
  bridge?: FakeNativeBridge;
  storage?: MemoryStorage;
  cloud?: Partial<CloudRenderPreferences>;
  ffmpegPath?: string;
}

/** Stores the series and episode, opens both in a fresh workspace, then records from a clean slate. */
export async function openProducer(series: Series, episodes: Episode[], options: HarnessOptions = {}): Promise<Harness> {
  const bridge = options.bridge ?? productionBridge();
  const storage = options.storage ?? new MemoryStorage();
  if (options.ffmpegPath !== undefined) storage.setItem(FFMPEG_PATH_STORAGE_KEY, options.ffmpegPath);
  if (options.cloud !== undefined) storage.setItem(CLOUD_RENDER_PREFERENCES_KEY, JSON.stringify(options.cloud));
  await saveSeriesRecord(bridge, series);
  for (const episode of episodes) await saveEpisodeRecord(bridge, episode);
  const sleeps: number[] = [];
  const workspace = createProducerWorkspace({
    bridge,
    storage,
    now: () => RUN_TIME,
    sleep: async (ms) => {
      sleeps.push(ms);
    },
  });
  const notices: string[] = [];
  let last = workspace.getState().notice;
  workspace.subscribe(() => {
    const { notice } = workspace.getState();
    if (notice !== last) notices.push(notice);
    last = notice;
  });
  await workspace.openSeries(series.id);
  if (episodes[0] !== undefined) await workspace.openEpisode(episodes[0].id);
  const harness: Harness = {
    bridge,
    storage,
    workspace,
    notices,
    sleeps,
    commands: () => bridge.calls.map((call) => call.name).filter((name) => !HOUSEKEEPING.has(name)),
    storedEpisode: (id = episodes[0]!.id) => bridge.libraryItems.get(id)!.payload as Episode,
    storedSeries: (id = series.id) => bridge.libraryItems.get(id)!.payload as Series,
    clear() {
      bridge.calls.length = 0;
      notices.length = 0;
      sleeps.length = 0;
    },
  };
  harness.clear();
  return harness;
}

export type { FakeHandler };
