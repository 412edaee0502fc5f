// The production run: takes an episode through its next checkpoint with the native commands,
// records what the checkpoint made and cost, saves after every step that spent money or produced a
// file, and with automatic advance goes on until the episode is complete, fails or pauses. A failed
// checkpoint is simply the next checkpoint again; the native commands answer repeated requests
// from their own checkpoints, so a retry neither repays finished work nor loses it.
import type { CommandBridge } from "../bridge/command-bridge";
import type { RenderPresetId, RunpodJob, StoryDirectorRequest } from "../bridge/command-records";
import { saveEpisodeRecord, saveSeriesRecord } from "../bridge/library";
import { failureText, PageError } from "../records/errors";
import { cameraMotions, FINAL_VIDEO_POLICY, scriptSectionKinds, type EpisodeStage } from "../records/enums";
import type { Character, Episode, Project, RenderDraft, Series } from "../records/schemas";
import { z } from "../zod-setup";
import { buildStoryRequest, mergeStoryPlan } from "./builders";
import {
  AUTHORED_SCREENPLAY_TITLE,
  completeStep,
  failStep,
  hasLegacyFinal,
  needsScreenplay,
  nextCheckpoint,
  revalidateLegacyFinal,
  skipStep,
  startStep,
} from "./checkpoints";
import { loadCloudRenderPreferences, renderEditInCloud, renderSeconds } from "./cloud-render";
import { readFfmpegPath, type KeyValueStorage } from "./ffmpeg-path";
import { budgetForPaidRequest, remainingBudget } from "./spend";
import { buildVoicePlan } from "./voice-plan";

/** What the run needs of the producer workspace that hosts it. */
export interface ProductionContext {
  readonly bridge: CommandBridge;
  readonly storage: KeyValueStorage | undefined;
  now(): string;
  sleep(ms: number): Promise<void>;
  activeSeries(): Series | null;
  currentEpisode(): Episode | null;
  /** The newest copy of this series that the workspace holds (the series itself when none is newer). */
  latestSeries(series: Series): Series;
  notice(text: string): void;
  setActiveSeries(series: Series): void;
  setCurrentEpisode(episode: Episode): void;
  setCloudJob(job: RunpodJob): void;
  /** The cloud job the workspace holds for this episode (from its reconciliation or a run's polls), if any. */
  cloudJob(episodeId: string): RunpodJob | null;
  isRunning(episodeId: string): boolean;
  setRunning(episodeId: string, running: boolean): void;
  /** Stamps `updatedAt`, makes the copy current, stores it and refreshes the lists; returns the copy. */
  saveEpisode(episode: Episode): Promise<Episode>;
  refreshLibrary(series?: Series | null): Promise<void>;
}

export const OUTLINE_ONLY_NOTICE =
  "This imported episode has only a season outline. Import its authored timed screenplay before production so Quorvane does not invent or rewrite the episode.";
export const BUDGET_BELOW_ESTIMATE = "Raise the budget cap to at least the current estimate before production.";
export const ALREADY_COMPLETE = "This episode is already complete.";
export const LEGACY_RESET_NOTICE =
  "The prior final was not uploaded: it predates the current limited-range BT.709 policy or failed validation. Paid assets and voice were retained. Resume rebuilds only Editing and later checkpoints.";
export const LEGACY_PASSED_NOTICE =
  "The saved final passed current limited-range BT.709 validation. Continuing from the preserved checkpoint…";
export const RUNWARE_REQUIRED =
  "Runware is required for this checkpoint. Save its key in Providers, then retry this same checkpoint.";
export const AUTHORED_BRIEF_PREFIX =
  "AUTHORITATIVE SCREENPLAY. Preserve the dialogue, story beats, timing, character actions, jokes, reveal, and ending exactly. Expand it only into a detailed shot plan and production metadata; do not rewrite it.";
export const CHARACTER_PROMPT_SUFFIX =
  "Full-body turnaround reference, neutral front pose, clean white background, consistent editorial stick-figure line art, no text, no watermark.";

const MINIMUM_IMAGE_BUDGET_CENTS = 2;
const MEBIBYTE = 1_048_576;

// The reply fields that the run reads, checked as they enter the page.
export const storyPlanReply = z.object({
  plan: z.object({
    title: z.string(),
    premise: z.string(),
    audience: z.string(),
    tone: z.string(),
    goal: z.string(),
    visualStyle: z.string(),
    continuityNotes: z.array(z.string()),
    characters: z.array(
      z.object({
        name: z.string(),
        role: z.string(),
        appearance: z.string(),
        personality: z.string(),
        clothing: z.string(),
        palette: z.array(z.string()),
        canonicalPrompt: z.string(),
      }),
    ),
    script: z.array(z.object({ kind: z.enum(scriptSectionKinds), title: z.string(), content: z.string() })),
    scenes: z.array(
      z.object({
        order: z.number(),
        title: z.string(),
        narration: z.string(),
        durationSeconds: z.number(),
        visualPurpose: z.string(),
        characterAction: z.string(),
        expression: z.string(),
        pose: z.string(),
        background: z.string(),
        props: z.array(z.string()),
        cameraFraming: z.string(),
        cameraMotion: z.enum(cameraMotions),
        artDirection: z.string(),
        imagePrompt: z.string(),
        animationPrompt: z.string(),
        negativePrompt: z.string(),
        transition: z.string(),
        soundEffect: z.string(),
        musicCue: z.string(),
        captionEmphasis: z.array(z.string()),
      }),
    ),
  }),
  model: z.string(),
});
const runwareReply = z.object({ outputPath: z.string(), actualCostCents: z.number(), budgetExceeded: z.boolean() });
const voiceReply = z.object({
  outputPath: z.string(),
  actualCostCents: z.number().nullish(),
  segmentCount: z.number(),
  cachedSegments: z.number(),
});
const renderReply = z.object({
  outputPath: z.string().nullish(),
  sceneCount: z.number(),
  width: z.number(),
  height: z.number(),
  fps: z.number(),
  cached: z.boolean(),
  retimingMessage: z.string().nullish(),
});
const validationReply = z.object({ width: z.number(), height: z.number(), fps: z.number(), bytesWritten: z.number() });
const thumbnailReply = z.object({ outputPath: z.string(), width: z.number(), height: z.number(), cached: z.boolean() });
export const credentialReply = z.object({ configured: z.boolean() });
const uploadPreflightReply = z.object({
  channelId: z.string(),
  channelTitle: z.string(),
  privacy: z.string(),
  videoBytes: z.number(),
  thumbnailReady: z.boolean(),
  existingReceipt: z.boolean(),
});
const uploadReply = z.object({
  videoId: z.string(),
  youtubeUrl: z.string(),
  privacy: z.string(),
  bytesUploaded: z.number(),
  thumbnailUploaded: z.boolean(),
  cached: z.boolean(),
});

const plural = (count: number) => (count === 1 ? "" : "s");
const megabytes = (bytes: number) => (bytes / MEBIBYTE).toFixed(1);
const CACHED_SUFFIX = " (validated checkpoint reused)";

/** The first 17 digits of a time stamp: year to milliseconds. */
export function timestampDigits(updatedAt: string): string {
  return updatedAt.replace(/\D/g, "").slice(0, 17);
}

export function presetFor(series: Pick<Series, "aspectRatio">): RenderPresetId {
  return series.aspectRatio === "9:16" ? "vertical1080p30" : "delivery1080p30";
}

const withFfmpeg = (ffmpegPath: string | undefined) => (ffmpegPath !== undefined ? { ffmpegPath } : {});

function draftOf(project: Project): RenderDraft {
  return project.renderDraft ?? { scenes: [] };
}

function withReference(character: Character, path: string): Character {
  return character.referenceImagePaths.includes(path)
    ? character
    : { ...character, referenceImagePaths: [...character.referenceImagePaths, path] };
}

/** The run's own copies of its series and episode, replaced after each step. */
class Run {
  constructor(
    readonly ctx: ProductionContext,
    public series: Series,
    public episode: Episode,
  ) {}

  /**
   * The creator may lower the cap or stop the automatic advance while the run works: the budget and
   * the advance flag of the shown episode win, so no save overwrites them and no request spends past them.
   */
  takeCreatorControls(): Episode {
    const shown = this.ctx.currentEpisode();
    if (shown !== null && shown.id === this.episode.id) {
      this.episode = { ...this.episode, approvedBudgetCents: shown.approvedBudgetCents, autoAdvance: shown.autoAdvance };
    }
    return this.episode;
  }

  remainingBudget(): number {
    return remainingBudget(this.takeCreatorControls());
  }

  /** Refuses the next paid request, before it is sent, once recorded spend has reached Maximum spend. */
  budgetForPaidRequest(): number {
    return budgetForPaidRequest(this.takeCreatorControls());
  }

  /** Series changes go to the newest copy, so a change another run saved meanwhile is kept. */
  changeSeries(change: (series: Series) => Series): void {
    this.series = change(this.ctx.latestSeries(this.series));
  }

  async save(): Promise<void> {
    this.takeCreatorControls();
    this.episode = await this.ctx.saveEpisode(this.episode);
  }

  /**
   * Makes the episode the current one, then stores it without a new time stamp. The copy is shown
   * before the store is awaited, so a budget the creator changes meanwhile starts from this copy and
   * is not overwritten when the store answers.
   */
  async storeEpisode(): Promise<void> {
    this.takeCreatorControls();
    this.ctx.setCurrentEpisode(this.episode);
    await saveEpisodeRecord(this.ctx.bridge, this.episode);
  }

  /** Makes the series the active one, then stores it; a bible saved meanwhile builds on this copy. */
  async storeSeries(): Promise<void> {
    this.ctx.setActiveSeries(this.series);
    await saveSeriesRecord(this.ctx.bridge, this.series);
  }

  ffmpegPath(): string | undefined {
    return readFfmpegPath(this.ctx.storage);
  }
}

/** How a stage ended: whether the chain may go on to the next checkpoint. */
type StageEnd = "advance" | "end";

/**
 * Produces an episode from its next checkpoint. Without arguments it takes the workspace's active
 * series and current episode. Reports only through the notice line and the saved episode; never rejects.
 */
export async function runProduction(ctx: ProductionContext, series?: Series, episode?: Episode): Promise<void> {
  const startSeries = series ?? ctx.activeSeries();
  const startEpisode = episode ?? ctx.currentEpisode();
  if (!startSeries || !startEpisode) return;
  // One run per episode: a second start while its run is active must not pay twice.
  if (ctx.isRunning(startEpisode.id)) return;
  ctx.setRunning(startEpisode.id, true);
  try {
    const run = new Run(ctx, startSeries, startEpisode);
    while ((await runNextCheckpoint(run)) === "advance") {
      // The automatic advance continues this chain with the run's copies.
    }
  } finally {
    ctx.setRunning(startEpisode.id, false);
  }
}

async function runNextCheckpoint(run: Run): Promise<StageEnd> {
  const { ctx } = run;
  let stage: EpisodeStage | undefined;
  try {
    if (needsScreenplay(run.episode)) {
      ctx.notice(OUTLINE_ONLY_NOTICE);
      return "end";
    }
    if (run.episode.approvedBudgetCents < run.episode.estimatedCostCents) {
      ctx.notice(BUDGET_BELOW_ESTIMATE);
      return "end";
    }
    let next = nextCheckpoint(run.episode);
    if (
      ctx.bridge.isInstalledApp() &&
      (next.stage === "thumbnail" || next.stage === "uploading" || next.stage === "complete") &&
      hasLegacyFinal(run.episode)
    ) {
      const outcome = await revalidateLegacyFinal(ctx.bridge, run.episode, run.series, { storage: ctx.storage, now: ctx.now });
      run.episode = outcome.episode;
      await run.save();
      if (outcome.reset) {
        ctx.notice(LEGACY_RESET_NOTICE);
        return "end";
      }
      next = nextCheckpoint(run.episode);
      ctx.notice(LEGACY_PASSED_NOTICE);
    }
    if (!next.runnable) {
      ctx.notice(ALREADY_COMPLETE);
      return "end";
    }
    stage = next.stage;
    run.series = ctx.latestSeries(run.series);
    run.episode = startStep(run.episode, stage, ctx.now());
    await run.save();
    const end = await runStage(run, stage);
    return end === "advance" && run.takeCreatorControls().autoAdvance ? "advance" : "end";
  } catch (failure) {
    const text = failureText(failure);
    if (stage !== undefined) {
      run.episode = failStep(run.takeCreatorControls(), stage, text, ctx.now());
      try {
        await run.save();
      } catch {
        // The failure itself is what the creator needs to see; the stored copy still says running
        // and is recovered as an interrupted checkpoint when it is opened again.
      }
    }
    ctx.notice(text);
    return "end";
  }
}

/** Ends a stage that completed: save, refresh the lists, then the stage's notice. */
async function finishStage(run: Run, notice: string): Promise<StageEnd> {
  await run.save();
  await run.ctx.refreshLibrary(run.series);
  run.ctx.notice(notice);
  return "advance";
}

function runStage(run: Run, stage: EpisodeStage): Promise<StageEnd> {
  switch (stage) {
    case "planning":
      return planning(run);
    case "characters":
      return characters(run);
    case "assets":
      return assets(run);
    case "voice":
      return voice(run);
    case "editing":
      return editing(run);
    case "quality-control":
      return qualityControl(run);
    case "thumbnail":
      return thumbnail(run);
    case "uploading":
      return uploading(run);
    default:
      throw new PageError(`The ${stage} checkpoint cannot run.`);
  }
}

async function planning(run: Run): Promise<StageEnd> {
  const { ctx } = run;
  ctx.notice("OpenAI is creating the durable shot plan from the saved episode source…");
  const episode = run.episode;
  const screenplay = episode.project.script.find((section) => section.locked && section.title === AUTHORED_SCREENPLAY_TITLE);
  const series = run.series;
  const fields: StoryDirectorRequest = {
    creativeBrief: screenplay !== undefined ? `${AUTHORED_BRIEF_PREFIX}\n\n${screenplay.content}` : episode.idea,
    audience: series.audience,
    tone: series.tone,
    aspectRatio: series.aspectRatio,
    targetDurationSeconds: episode.targetDurationSeconds,
    modelMode: "balanced",
    costAcknowledged: true,
    seriesContext: `${series.title}: ${series.premise}\nVisual style: ${series.visualStyle}`,
    existingCharacters: series.characters.map((character) => ({
      name: character.name,
      role: character.role,
      appearance: character.bodyProportions,
      personality: character.personality,
      locked: character.locked,
    })),
  };
  const request = buildStoryRequest(fields);
  run.budgetForPaidRequest();
  const reply = storyPlanReply.parse(await ctx.bridge.invoke("generate_story_plan", { request }));
  // Until the plan is saved whole, the episode and the series stay as this request found them: a
  // failure leaves planning to run again with the same request, which the story checkpoint answers
  // without a new charge, and the failed episode keeps the title it had.
  const unplanned = run.episode;
  let storedSeries: Series | undefined;
  try {
    const now = ctx.now();
    const merged = mergeStoryPlan(run.episode.project, reply.plan);
    // A kept character's references stored meanwhile (by another run of this series) stay with it.
    const saved = ctx.latestSeries(run.series).characters;
    const characters = merged.characters.map((character) => {
      const latest = saved.find((candidate) => candidate.id === character.id);
      return latest === undefined ? character : latest.referenceImagePaths.reduce(withReference, character);
    });
    const title = screenplay !== undefined ? run.episode.title : reply.plan.title;
    const project: Project = { ...merged, characters, name: screenplay !== undefined ? merged.name : title, updatedAt: now };
    run.episode = completeStep({ ...run.episode, title, project }, "planning", "characters", `${reply.model} produced and saved the shot plan.`, now);
    await run.save();
    await ctx.refreshLibrary(run.series);
    // The series' cast is part of the story request, so its new cast is stored last.
    storedSeries = ctx.latestSeries(run.series);
    run.changeSeries((latest) => ({ ...latest, characters: structuredClone(project.characters), updatedAt: now }));
    await run.storeSeries();
  } catch (failure) {
    run.episode = unplanned;
    if (storedSeries !== undefined) {
      const { characters, updatedAt } = storedSeries;
      ctx.setActiveSeries({ ...ctx.latestSeries(run.series), characters, updatedAt });
    }
    throw failure;
  }
  ctx.notice("Planning checkpoint saved. Resume will generate character references; planning will not run again.");
  return "advance";
}

async function requireRunware(run: Run): Promise<void> {
  const status = credentialReply.parse(await run.ctx.bridge.invoke("check_runware_api_key", {}));
  if (!status.configured) throw new PageError(RUNWARE_REQUIRED);
}

async function characters(run: Run): Promise<StageEnd> {
  const { ctx } = run;
  await requireRunware(run);
  const hasReference = (character: Character) => character.referenceImagePaths.length > 0;
  const reused = run.series.characters.filter(hasReference).length;
  ctx.notice(
    reused > 0
      ? `Reusing ${reused} saved character reference${plural(reused)}; generating only missing references with Runware…`
      : "Generating durable character reference images with Runware…",
  );
  let requested = 0;
  for (const { id } of run.series.characters) {
    // Another run of this series may have stored this reference meanwhile.
    const character = ctx.latestSeries(run.series).characters.find((candidate) => candidate.id === id);
    if (character === undefined || hasReference(character)) continue;
    const remaining = run.remainingBudget();
    if (remaining < MINIMUM_IMAGE_BUDGET_CENTS) throw new PageError("The episode budget was reached before character references completed.");
    const base = character.canonicalPrompt ? character.canonicalPrompt : character.name;
    const reply = runwareReply.parse(
      await ctx.bridge.invoke("generate_runware_image", {
        request: {
          episodeId: run.episode.id,
          sourceRevision: `character-${run.series.id}-${id}`,
          assetName: "reference",
          prompt: `${base}. ${CHARACTER_PROMPT_SUFFIX}`,
          width: 1024,
          height: 1024,
          remainingBudgetCents: remaining,
        },
      }),
    );
    requested += 1;
    const now = ctx.now();
    const addPath = (candidate: Character) => (candidate.id === id ? withReference(candidate, reply.outputPath) : candidate);
    run.changeSeries((latest) => ({ ...latest, characters: latest.characters.map(addPath), updatedAt: now }));
    const episode = run.episode;
    run.episode = {
      ...episode,
      actualCostCents: episode.actualCostCents + reply.actualCostCents,
      project: { ...episode.project, characters: episode.project.characters.map(addPath), updatedAt: now },
      updatedAt: now,
    };
    await run.storeSeries();
    await run.storeEpisode();
    if (reply.budgetExceeded) {
      throw new PageError(
        "Runware reported a higher-than-expected charge. The completed reference and actual charge were saved, and production stopped before another paid request.",
      );
    }
  }
  run.episode = completeStep(
    run.episode,
    "characters",
    "assets",
    `${reused} character reference${plural(reused)} reused; ${requested} missing reference${plural(requested)} generated or restored from cache.`,
    ctx.now(),
  );
  return finishStage(run, "Character checkpoint saved. Resume will generate scene assets without repeating completed references.");
}

async function assets(run: Run): Promise<StageEnd> {
  const { ctx } = run;
  await requireRunware(run);
  const scenes = run.episode.project.scenes;
  if (scenes.length === 0) throw new PageError("The saved shot plan contains no scenes to generate.");
  ctx.notice("Generating and checkpointing scene assets with Runware…");
  const sourceRevision = `assets-${scenes.length}-${scenes[0]!.id}-${scenes[scenes.length - 1]!.id}`;
  const orderOf = (sceneId: string) => scenes.find((scene) => scene.id === sceneId)?.order ?? 0;
  for (const scene of scenes) {
    if (draftOf(run.episode.project).scenes.some((entry) => entry.id === scene.id)) continue;
    const remaining = run.remainingBudget();
    if (remaining < MINIMUM_IMAGE_BUDGET_CENTS) throw new PageError("The episode budget was reached before scene generation completed.");
    const reply = runwareReply.parse(
      await ctx.bridge.invoke("generate_runware_image", {
        request: {
          episodeId: run.episode.id,
          sourceRevision,
          assetName: `scene-${scene.order + 1}`,
          prompt: scene.imagePrompt,
          width: 1344,
          height: 768,
          remainingBudgetCents: remaining,
        },
      }),
    );
    const now = ctx.now();
    const episode = run.episode;
    const draft = draftOf(episode.project);
    const draftScenes = [
      ...draft.scenes,
      { id: scene.id, sourcePath: reply.outputPath, durationSeconds: Math.max(2, Math.round(scene.durationSeconds)), motion: "push_in" as const },
    ].sort((a, b) => orderOf(a.id) - orderOf(b.id));
    run.episode = {
      ...episode,
      actualCostCents: episode.actualCostCents + reply.actualCostCents,
      project: {
        ...episode.project,
        scenes: episode.project.scenes.map((candidate) =>
          candidate.id === scene.id ? { ...candidate, status: "complete" as const, selectedAssetId: reply.outputPath } : candidate,
        ),
        renderDraft: { ...draft, scenes: draftScenes },
        updatedAt: now,
      },
      updatedAt: now,
    };
    await run.storeEpisode();
    if (reply.budgetExceeded) {
      throw new PageError(
        "Runware reported a higher-than-expected charge. The completed image and actual charge were saved, and production stopped before another paid request.",
      );
    }
  }
  run.episode = completeStep(run.episode, "assets", "voice", `${scenes.length} generated scene assets saved.`, ctx.now());
  return finishStage(run, "Scene assets are saved. Voice generation is the next automatic checkpoint.");
}

async function voice(run: Run): Promise<StageEnd> {
  const { ctx } = run;
  ctx.notice("Generating and checkpointing the episode voice track…");
  const plan = buildVoicePlan(run.episode, run.series);
  const remaining = run.budgetForPaidRequest();
  const reply = voiceReply.parse(
    await ctx.bridge.invoke("generate_openai_voice", {
      request: {
        episodeId: run.episode.id,
        sourceRevision: plan.sourceRevision,
        segments: plan.segments,
        remainingBudgetCents: remaining,
      },
    }),
  );
  const now = ctx.now();
  const episode = run.episode;
  const draft = draftOf(episode.project);
  run.episode = {
    ...episode,
    actualCostCents: episode.actualCostCents + (reply.actualCostCents ?? 0),
    project: { ...episode.project, renderDraft: { scenes: draft.scenes, audioPath: reply.outputPath }, updatedAt: now },
  };
  run.episode = completeStep(
    run.episode,
    "voice",
    "editing",
    `${reply.segmentCount} voice segment${plural(reply.segmentCount)} assembled; ${reply.cachedSegments} reused from checkpoints.`,
    now,
  );
  return finishStage(run, "Voice checkpoint saved. The next automatic checkpoint is editing.");
}

async function editing(run: Run): Promise<StageEnd> {
  const { ctx } = run;
  const draft = draftOf(run.episode.project);
  if (draft.scenes.length === 0) throw new PageError("Editing cannot start because the episode has no saved scene assets.");
  if (draft.audioPath === undefined) throw new PageError("Editing cannot start because the episode voice track is missing.");
  const audioPath = draft.audioPath;
  const preset = presetFor(run.series);
  const ffmpegPath = run.ffmpegPath();
  const preferences = loadCloudRenderPreferences(ctx.storage);

  const cloud = await renderEditInCloud(
    {
      bridge: ctx.bridge,
      storage: ctx.storage,
      sleep: (ms) => ctx.sleep(ms),
      notice: (text) => ctx.notice(text),
      setCloudJob: (job) => ctx.setCloudJob(job),
      heldJob: () => ctx.cloudJob(run.episode.id) ?? undefined,
      episode: () => run.takeCreatorControls(),
      saveEpisode: async (episode) => {
        run.episode = episode;
        await run.save();
      },
    },
    { scenes: draft.scenes, audioPath, preset, ffmpegPath, preferences },
  );

  let outputPath: string | undefined;
  let message: string;
  if (cloud.kind === "cloud") {
    const { job } = cloud;
    outputPath = job.outputPath;
    const cost =
      job.estimatedAccruedCostCents !== undefined
        ? ` (estimated accrued provider cost $${(job.estimatedAccruedCostCents / 100).toFixed(2)})`
        : "";
    const retiming = job.retimingMessage ? ` ${job.retimingMessage}` : "";
    message = `${job.gpuType ?? "Community GPU"} cloud render completed, local SHA-256/FFprobe validation passed, and Pod termination was verified${cost}.${retiming}`;
  } else {
    ctx.notice("Editing the saved scenes and voice locally into a validated 1080p production cut. This may take several minutes…");
    const project = run.episode.project;
    const count = draft.scenes.length;
    const reply = renderReply.parse(
      await ctx.bridge.invoke("render_episode_edit", {
        request: {
          episodeId: run.episode.id,
          sourceRevision: `edit-${timestampDigits(project.updatedAt)}-${count}`,
          scenes: draft.scenes.map((scene) => ({
            sourcePath: scene.sourcePath,
            durationSeconds: renderSeconds(scene.durationSeconds, count),
            motion: scene.motion,
          })),
          audioPath,
          preset,
          project: {
            projectId: project.id,
            projectTitle: run.episode.title,
            description: project.goal !== "" ? project.goal : run.episode.idea,
          },
          ...withFfmpeg(ffmpegPath),
        },
      }),
    );
    outputPath = reply.outputPath ?? undefined;
    const retiming = reply.retimingMessage ? ` ${reply.retimingMessage}` : "";
    message = `${reply.sceneCount} scenes edited locally into a ${reply.width}×${reply.height} ${reply.fps} fps MP4${reply.cached ? CACHED_SUFFIX : ""}.${retiming}`;
  }
  if (!outputPath) throw new PageError("Editing finished without a validated local MP4 path.");
  run.episode = {
    ...completeStep(run.takeCreatorControls(), "editing", "quality-control", message, ctx.now()),
    finalVideoPath: outputPath,
    finalVideoPolicy: FINAL_VIDEO_POLICY,
  };
  return finishStage(run, "Editing checkpoint saved. The finished cut is on disk; quality control is next.");
}

async function qualityControl(run: Run): Promise<StageEnd> {
  const { ctx } = run;
  const outputPath = run.episode.finalVideoPath;
  if (!outputPath) throw new PageError("Quality control cannot start because the saved final video is missing.");
  ctx.notice("Running native quality control on the saved video and audio streams…");
  const reply = validationReply.parse(
    await ctx.bridge.invoke("validate_episode_render", {
      request: { outputPath, preset: presetFor(run.series), ...withFfmpeg(run.ffmpegPath()) },
    }),
  );
  run.episode = {
    ...completeStep(
      run.episode,
      "quality-control",
      "thumbnail",
      `Passed native MP4 validation: ${reply.width}×${reply.height}, ${reply.fps} fps, H.264 video, BT.709 color, stereo AAC audio, ${megabytes(reply.bytesWritten)} MB.`,
      ctx.now(),
    ),
    finalVideoPolicy: FINAL_VIDEO_POLICY,
  };
  return finishStage(run, "Quality-control checkpoint passed and saved. Thumbnail is next.");
}

async function thumbnail(run: Run): Promise<StageEnd> {
  const { ctx } = run;
  const project = run.episode.project;
  const sourcePaths = draftOf(project).scenes.map((scene) => scene.sourcePath);
  if (sourcePaths.length === 0) throw new PageError("Thumbnail creation cannot start because the episode has no saved scene assets.");
  ctx.notice("Creating and validating the episode thumbnail from its saved scene assets…");
  const reply = thumbnailReply.parse(
    await ctx.bridge.invoke("create_episode_thumbnail", {
      request: {
        episodeId: run.episode.id,
        sourceRevision: `thumbnail-${timestampDigits(project.updatedAt)}-${sourcePaths.length}`,
        sourcePaths,
        aspectRatio: run.series.aspectRatio,
        ...withFfmpeg(run.ffmpegPath()),
      },
    }),
  );
  run.episode = {
    ...completeStep(
      run.episode,
      "thumbnail",
      "uploading",
      `${reply.width}×${reply.height} PNG thumbnail created from a saved episode scene${reply.cached ? CACHED_SUFFIX : ""}.`,
      ctx.now(),
    ),
    thumbnailPath: reply.outputPath,
  };
  return finishStage(run, "Thumbnail checkpoint saved. Uploading is the next checkpoint.");
}

async function uploading(run: Run): Promise<StageEnd> {
  const { ctx } = run;
  const youtube = run.series.youtube;
  if (!youtube.autoUpload) {
    run.episode = skipStep(
      run.episode,
      "uploading",
      "complete",
      "Automatic YouTube upload was turned off; the validated final MP4 remains on this computer.",
      ctx.now(),
    );
    await finishStage(run, "Production is complete. YouTube upload was skipped because automatic publishing is off.");
    return "end";
  }
  const episode = run.episode;
  if (!episode.finalVideoPath) throw new PageError("YouTube upload cannot start because the validated final MP4 is missing.");
  if (!episode.thumbnailPath) {
    throw new PageError("YouTube upload cannot start because the generated PNG thumbnail is missing. Retry the thumbnail checkpoint first.");
  }
  if (youtube.madeForKids === undefined) throw new PageError("Choose whether this series is made for kids in the Series Bible before uploading.");
  if (youtube.privacy === "public") {
    throw new PageError("Automatic public publishing is disabled. Choose Private or Unlisted in the Series Bible.");
  }
  const request = {
    finalVideoPath: episode.finalVideoPath,
    title: episode.title,
    description: episode.project.goal !== "" ? episode.project.goal : episode.idea,
    privacy: youtube.privacy,
    madeForKids: youtube.madeForKids,
    thumbnailPath: episode.thumbnailPath,
    ...(youtube.channelId !== "" ? { expectedChannelId: youtube.channelId } : {}),
  };
  const preflight = uploadPreflightReply.parse(await ctx.bridge.invoke("preflight_youtube_upload", { request }));
  ctx.notice(
    preflight.existingReceipt
      ? `A verified upload receipt already exists for ${preflight.channelTitle}. Reusing it without creating a duplicate video…`
      : `Upload preflight passed: ${megabytes(preflight.videoBytes)} MB MP4${preflight.thumbnailReady ? " plus validated thumbnail" : ""} to ${preflight.channelTitle} as ${preflight.privacy}. Starting resumable upload…`,
  );
  const upload = uploadReply.parse(await ctx.bridge.invoke("upload_youtube_video", { request }));
  const now = ctx.now();
  run.changeSeries((latest) => ({ ...latest, youtube: { ...latest.youtube, channelId: preflight.channelId }, updatedAt: now }));
  const message = `${megabytes(upload.bytesUploaded)} MB ${upload.cached ? "reused from the native upload receipt" : "uploaded to YouTube"} as ${upload.privacy}.${upload.thumbnailUploaded ? " Generated thumbnail published." : ""}`;
  run.episode = {
    ...completeStep(run.episode, "uploading", "complete", message, now),
    youtubeVideoId: upload.videoId,
    youtubeUrl: upload.youtubeUrl,
  };
  await run.storeSeries();
  await finishStage(run, `Production complete. The ${upload.privacy} YouTube video is available at ${upload.youtubeUrl}`);
  return "end";
}
