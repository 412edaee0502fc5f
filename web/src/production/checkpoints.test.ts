import { describe, expect, it } from "vitest";
import {
  blockLegacyFinal,
  completeStep,
  describeStepAttempt,
  failStep,
  hasAuthoredScreenplay,
  hasLegacyFinal,
  needsScreenplay,
  nextCheckpoint,
  recoverInterruptedEpisode,
  revalidateLegacyFinal,
  skipStep,
  startStep,
  visibleEpisodeError,
} from "./checkpoints";
import { episodeStageOrder } from "./builders";
import type { EpisodeStage, StepStatus } from "../records/enums";
import type { Episode, EpisodeStep } from "../records/schemas";
import { parseEpisode } from "../records/parse";
import { episodeFixture, projectFixture, seriesFixture } from "../testing/fixtures";
import { FakeNativeBridge } from "../testing/fake-bridge";
import { MemoryStorage } from "../testing/memory-storage";
import { FFMPEG_PATH_STORAGE_KEY } from "./ffmpeg-path";

const AT = "2026-07-08T09:10:11.012Z";
const LATER = "2026-07-08T09:20:00.000Z";

/** An episode whose steps have the given statuses (the rest pending). */
function episodeWith(statuses: Partial<Record<EpisodeStage, StepStatus | Partial<EpisodeStep>>>, overrides: Partial<Episode> = {}): Episode {
  return episodeFixture({
    steps: episodeStageOrder.map((stage) => {
      const given = statuses[stage];
      const base: EpisodeStep = { stage, status: "pending", attempt: 0, message: "" };
      return typeof given === "string" ? { ...base, status: given, attempt: 1 } : { ...base, ...given };
    }),
    ...overrides,
  });
}

const done = (...stages: EpisodeStage[]) => Object.fromEntries(stages.map((stage) => [stage, "complete" as const]));
const statusesOf = (episode: Episode) => Object.fromEntries(episode.steps.map((step) => [step.stage, step.status]));

describe("nextCheckpoint", () => {
  it.each([
    ["a new episode", {}, "planning", true],
    ["failed voice after assets", { ...done("planning", "characters", "assets"), voice: "failed" }, "voice", true],
    ["a skipped step counts as done", { ...done("planning"), characters: "skipped" }, "assets", true],
    ["all runnable complete", done("planning", "characters", "assets", "voice", "editing", "quality-control", "thumbnail", "uploading"), "complete", false],
    ["uploading skipped", { ...done("planning", "characters", "assets", "voice", "editing", "quality-control", "thumbnail"), uploading: "skipped" }, "complete", false],
  ] as const)("%s gives %s", (_case, statuses, stage, runnable) => {
    expect(nextCheckpoint(episodeWith(statuses as never))).toEqual({ stage, runnable });
  });

  it("treats a missing step as not done", () => {
    const episode = episodeWith(done("planning"));
    expect(nextCheckpoint({ ...episode, steps: episode.steps.filter((step) => step.stage !== "characters") })).toEqual({
      stage: "characters",
      runnable: true,
    });
    expect(nextCheckpoint({ ...episode, steps: [] })).toEqual({ stage: "planning", runnable: true });
  });
});

describe("step transitions", () => {
  it("starting a retried voice step raises its attempt and keeps the failure message while it runs", () => {
    const failed = episodeWith(
      { ...done("planning", "characters", "assets"), idea: "complete", voice: { status: "failed", attempt: 1, message: "Voice failed", startedAt: "s", completedAt: "c" } },
      { status: "failed", lastError: "Voice failed", currentStage: "voice" },
    );
    const started = startStep(failed, "voice", AT);
    expect(started).toMatchObject({ status: "running", currentStage: "voice", updatedAt: AT });
    expect("lastError" in started).toBe(false);
    expect(started.steps.find((step) => step.stage === "voice")).toEqual({
      stage: "voice",
      status: "running",
      attempt: 2,
      message: "Voice failed",
      startedAt: AT,
    });
    expect(statusesOf(started)).toMatchObject({ idea: "complete", clarifying: "skipped", planning: "complete" });
    expect(failed.steps.find((step) => step.stage === "voice")?.status).toBe("failed");
  });

  it("completing thumbnail pauses at uploading; completing or skipping uploading completes the episode", () => {
    const running = startStep(episodeWith(done("planning", "characters", "assets", "voice", "editing", "quality-control")), "thumbnail", AT);
    const paused = completeStep(running, "thumbnail", "uploading", "Thumbnail ready", LATER);
    expect(paused).toMatchObject({ status: "paused", currentStage: "uploading", updatedAt: LATER });
    expect(paused.steps.find((step) => step.stage === "thumbnail")).toEqual({
      stage: "thumbnail",
      status: "complete",
      attempt: 1,
      message: "Thumbnail ready",
      startedAt: AT,
      completedAt: LATER,
    });

    const uploading = startStep(paused, "uploading", LATER);
    expect(completeStep(uploading, "uploading", "complete", "Uploaded", LATER)).toMatchObject({ status: "complete", currentStage: "complete" });
    const skipped = skipStep(uploading, "uploading", "complete", "Upload left to the creator", LATER);
    expect(skipped).toMatchObject({ status: "complete", currentStage: "complete" });
    expect(skipped.steps.find((step) => step.stage === "uploading")).toMatchObject({ status: "skipped", message: "Upload left to the creator" });
    expect(nextCheckpoint(skipped)).toEqual({ stage: "complete", runnable: false });
  });

  it("a completed step keeps a lastError untouched; failing sets it and the step's message", () => {
    const running = startStep(episodeWith({}), "planning", AT);
    const failed = failStep(running, "planning", "OpenAI story generation failed.", LATER);
    expect(failed).toMatchObject({ status: "failed", currentStage: "planning", lastError: "OpenAI story generation failed.", updatedAt: LATER });
    expect(failed.steps.find((step) => step.stage === "planning")).toEqual({
      stage: "planning",
      status: "failed",
      attempt: 1,
      message: "OpenAI story generation failed.",
      startedAt: AT,
    });
    expect(nextCheckpoint(failed)).toEqual({ stage: "planning", runnable: true });
    expect(completeStep({ ...running, lastError: "old" }, "planning", "characters", "Planned", LATER).lastError).toBe("old");
    expect(statusesOf(running)).toMatchObject({ idea: "skipped", clarifying: "skipped" });
  });

  it("records the outcome of a stage whose step is missing, in stage order", () => {
    const episode = episodeWith(done("planning"));
    const missing = { ...episode, steps: episode.steps.filter((step) => step.stage !== "characters") };
    const started = startStep(missing, "characters", AT);
    expect(started.steps.map((step) => step.stage)).toEqual(episodeStageOrder);
    const completed = completeStep(started, "characters", "assets", "Cast ready", LATER);
    expect(nextCheckpoint(completed)).toEqual({ stage: "assets", runnable: true });
    expect(() => parseEpisode(completed)).not.toThrow();
  });
});

describe("recoverInterruptedEpisode", () => {
  it.each([
    ["editing", "editing"],
    ["quality-control", "quality control"],
  ] as const)("fails a running %s step with the recovery text", (stage, named) => {
    const episode = episodeWith({ [stage]: { status: "running", attempt: 2, startedAt: "s", message: "previous" } }, { status: "running", currentStage: stage });
    const { episode: recovered, recovered: flag } = recoverInterruptedEpisode(episode, AT);
    const text = `The app closed while ${named} was running. No worker is active now. Resume production to retry only this checkpoint; completed checkpoints remain saved.`;
    expect(flag).toBe(true);
    expect(recovered).toMatchObject({ status: "failed", currentStage: stage, lastError: text, updatedAt: AT });
    expect(recovered.steps.find((step) => step.stage === stage)).toEqual({ stage, status: "failed", attempt: 2, message: text, startedAt: "s" });
  });

  it("fails a running episode without a running step at its current stage and changes no step", () => {
    const episode = episodeWith(done("planning"), { status: "running", currentStage: "assets" });
    const { episode: recovered, recovered: flag } = recoverInterruptedEpisode(episode, AT);
    expect(flag).toBe(true);
    expect(recovered.currentStage).toBe("assets");
    expect(recovered.lastError).toContain("while assets was running");
    expect(recovered.steps).toEqual(episode.steps);
  });

  it.each(["paused", "failed", "complete"] as const)("leaves a %s episode without a running step unchanged", (status) => {
    const episode = episodeWith(done("planning"), { status });
    expect(recoverInterruptedEpisode(episode, AT)).toEqual({ episode, recovered: false });
  });
});

const screenplaySection = (content: string, overrides: Record<string, unknown> = {}) => ({
  id: "sp",
  kind: "main" as const,
  title: "Authoritative authored screenplay",
  content,
  locked: true,
  version: 1,
  ...overrides,
});

describe("needsScreenplay", () => {
  const imported = () => episodeWith({}, { title: "The Storm", project: projectFixture({ name: "The Storm" }) });

  it("holds for an imported, unplanned episode without an authored screenplay", () => {
    expect(needsScreenplay(imported())).toBe(true);
    expect(needsScreenplay({ ...imported(), title: "Untitled episode", project: projectFixture({ name: "Untitled episode" }) })).toBe(false);
    expect(needsScreenplay({ ...imported(), project: projectFixture({ name: "Renamed" }) })).toBe(false);
    expect(needsScreenplay(episodeWith(done("planning"), { title: "The Storm", project: projectFixture({ name: "The Storm" }) }))).toBe(false);
  });

  it("never holds once planning has started, as after a planning step that failed under its plan's title", () => {
    const named = { title: "The Storm", project: projectFixture({ name: "The Storm" }) };
    expect(needsScreenplay(episodeWith({ planning: "failed" }, named))).toBe(false);
    expect(needsScreenplay(episodeWith({ planning: "running" }, named))).toBe(false);
  });

  it.each([
    ["500 characters after trimming", `  ${"x".repeat(500)}\n`, {}, true],
    ["499 characters after trimming", `  ${"x".repeat(499)}  `, {}, false],
    ["an unlocked section", "x".repeat(600), { locked: false }, false],
    ["another title", "x".repeat(600), { title: "Screenplay" }, false],
  ])("counts a screenplay section of %s: %s", (_case, content, overrides, authored) => {
    const episode = imported();
    const withSection = { ...episode, project: { ...episode.project, script: [screenplaySection(content, overrides)] } };
    expect(hasAuthoredScreenplay(withSection)).toBe(authored);
    expect(needsScreenplay(withSection)).toBe(!authored);
  });
});

describe("legacy finals", () => {
  const finished = done("planning", "characters", "assets", "voice", "editing", "quality-control");

  it("is a legacy final only when editing and quality control are complete without the marker", () => {
    expect(hasLegacyFinal(episodeWith(finished))).toBe(true);
    expect(hasLegacyFinal(episodeWith(finished, { finalVideoPolicy: "jpeg-pc-to-bt709-tv-v1" }))).toBe(false);
    expect(hasLegacyFinal(episodeWith({ ...finished, "quality-control": "pending" }))).toBe(false);
  });

  it("blocks a legacy final but keeps spend, thumbnail and the earlier steps", () => {
    const episode = episodeWith(
      {
        ...finished,
        thumbnail: { status: "complete", attempt: 2, startedAt: "s", completedAt: "c", message: "ok" },
        editing: { status: "complete", attempt: 3, startedAt: "s", completedAt: "c", message: "cut" },
      },
      { finalVideoPath: "/v/final.mp4", thumbnailPath: "/v/thumb.png", actualCostCents: 120, approvedBudgetCents: 900, status: "complete" },
    );
    const blocked = blockLegacyFinal(episode, "rendered output is missing", AT);
    const text =
      "The saved final was blocked before upload because it could not be verified under the current limited-range BT.709 policy (rendered output is missing). Paid scene assets, character references, voice, and recorded spend are retained. Resume rebuilds only Editing and later checkpoints.";
    expect(blocked).toMatchObject({ status: "failed", currentStage: "editing", lastError: text, updatedAt: AT, thumbnailPath: "/v/thumb.png", actualCostCents: 120, approvedBudgetCents: 900 });
    expect("finalVideoPath" in blocked || "finalVideoPolicy" in blocked).toBe(false);
    const step = (stage: EpisodeStage) => blocked.steps.find((candidate) => candidate.stage === stage);
    expect(step("editing")).toEqual({ stage: "editing", status: "failed", attempt: 3, message: text, startedAt: "s" });
    expect(step("quality-control")).toEqual({ stage: "quality-control", status: "pending", attempt: 1, message: "Waiting to validate the rebuilt limited-range BT.709 final." });
    const uploadBlocked = "Blocked until Editing and quality control produce a current safe final; no upload was attempted.";
    expect(step("thumbnail")).toEqual({ stage: "thumbnail", status: "pending", attempt: 2, message: uploadBlocked });
    expect(step("uploading")?.message).toBe(uploadBlocked);
    expect(step("complete")?.message).toBe(uploadBlocked);
    expect(blocked.steps.slice(0, 6)).toEqual(episode.steps.slice(0, 6));
    expect(blocked.project).toBe(episode.project);
  });

  it("blocks a legacy final without a path and makes no native call", async () => {
    const bridge = new FakeNativeBridge();
    const outcome = await revalidateLegacyFinal(bridge, episodeWith(finished), seriesFixture(), { now: () => AT });
    expect(outcome.reset).toBe(true);
    expect(outcome.stamped).toBe(false);
    expect(outcome.episode.lastError).toContain("(the persisted final path is missing)");
    expect(bridge.calls).toEqual([]);
  });

  it("stamps a final that passes and changes nothing else", async () => {
    const bridge = new FakeNativeBridge().reply("validate_episode_render", { outputPath: "/v/final.mp4", width: 1080, height: 1920, fps: 30, bytesWritten: 1 });
    const storage = new MemoryStorage();
    storage.setItem(FFMPEG_PATH_STORAGE_KEY, "/opt/ffmpeg/bin/ffmpeg");
    const episode = episodeWith(finished, { finalVideoPath: "/v/final.mp4", status: "paused" });
    const outcome = await revalidateLegacyFinal(bridge, episode, seriesFixture({ aspectRatio: "9:16" }), { storage, now: () => AT });
    expect(outcome).toEqual({ episode: { ...episode, finalVideoPolicy: "jpeg-pc-to-bt709-tv-v1", updatedAt: AT }, reset: false, stamped: true });
    expect(bridge.callsOf("validate_episode_render")[0]?.args).toEqual({
      request: { outputPath: "/v/final.mp4", preset: "vertical1080p30", ffmpegPath: "/opt/ffmpeg/bin/ffmpeg" },
    });
  });

  it("blocks a final that the validation rejects, with the rejection text", async () => {
    const bridge = new FakeNativeBridge().reject("validate_episode_render", "rendered MP4 has no audio stream");
    const storage = new MemoryStorage();
    storage.setItem(FFMPEG_PATH_STORAGE_KEY, "  ");
    const outcome = await revalidateLegacyFinal(bridge, episodeWith(finished, { finalVideoPath: "/v/f.mp4" }), seriesFixture(), { storage, now: () => AT });
    expect(outcome.reset).toBe(true);
    expect(outcome.episode.lastError).toContain("policy (rendered MP4 has no audio stream).");
    expect(bridge.callsOf("validate_episode_render")[0]?.args).toEqual({ request: { outputPath: "/v/f.mp4", preset: "delivery1080p30" } });
  });

  it("leaves an episode without a legacy final, or in the browser preview, alone", async () => {
    const bridge = new FakeNativeBridge();
    const current = episodeWith(finished, { finalVideoPolicy: "jpeg-pc-to-bt709-tv-v1", finalVideoPath: "/v/f.mp4" });
    expect(await revalidateLegacyFinal(bridge, current, seriesFixture())).toEqual({ episode: current, reset: false, stamped: false });
    const legacy = episodeWith(finished, { finalVideoPath: "/v/f.mp4" });
    expect(await revalidateLegacyFinal(new FakeNativeBridge({ installed: false }), legacy, seriesFixture())).toEqual({ episode: legacy, reset: false, stamped: false });
    expect(bridge.calls).toEqual([]);
  });
});

describe("status lines", () => {
  const step = (overrides: Partial<EpisodeStep>): EpisodeStep => ({ stage: "voice", status: "running", attempt: 1, message: "", ...overrides });

  it.each([
    ["no step", undefined, undefined, { message: "Waiting", priorAttempt: null }],
    ["a pending step without message", step({ status: "pending" }), "err", { message: "Waiting", priorAttempt: null }],
    ["a failed step", step({ status: "failed", message: "Boom" }), "err", { message: "Boom", priorAttempt: null }],
    ["a running step at attempt 0", step({ attempt: 0, message: "old" }), "err", { message: "Attempt 1 is in progress. This is the current status.", priorAttempt: null }],
    ["a second attempt", step({ attempt: 2, message: " Timed out " }), "err", { message: "Attempt 2 is in progress. This is the current status.", priorAttempt: { attempt: 1, message: "Timed out" } }],
    ["a second attempt without message", step({ attempt: 2, message: "  " }), " Fallback ", { message: "Attempt 2 is in progress. This is the current status.", priorAttempt: { attempt: 1, message: "Fallback" } }],
    ["a second attempt without any text", step({ attempt: 2 }), "  ", { message: "Attempt 2 is in progress. This is the current status.", priorAttempt: null }],
  ])("describes %s", (_case, given, fallback, expected) => {
    expect(describeStepAttempt(given, fallback)).toEqual(expected);
  });

  it("shows an episode error only when failed, not blank and nothing runs", () => {
    expect(visibleEpisodeError(episodeWith({}, { status: "failed", lastError: "  Voice failed  " }))).toBe("Voice failed");
    expect(visibleEpisodeError(episodeWith({}, { status: "failed", lastError: "   " }))).toBeNull();
    expect(visibleEpisodeError(episodeWith({}, { status: "paused", lastError: "Voice failed" }))).toBeNull();
    expect(visibleEpisodeError(episodeWith({ voice: "running" }, { status: "failed", lastError: "Voice failed" }))).toBeNull();
  });
});
