// The state functions of an episode's checkpoints: which checkpoint runs next, and how an episode
// and its steps move when a checkpoint starts, completes, is skipped, fails, was interrupted by a
// closed window, or holds a final cut made before the current colour policy. All pure except
// `revalidateLegacyFinal`; every function returns a new episode and leaves its argument alone.
import type { CommandBridge } from "../bridge/command-bridge";
import type { RenderValidationRequest } from "../bridge/command-records";
import { nowIso } from "../records/clock";
import { failureText } from "../records/errors";
import { episodeStages, FINAL_VIDEO_POLICY, type EpisodeStage } from "../records/enums";
import type { Episode, EpisodeStep, Series } from "../records/schemas";
import { readFfmpegPath, type KeyValueStorage } from "./ffmpeg-path";
import { UNTITLED_EPISODE } from "./builders";

/** idea and clarifying are never checkpoints; complete is an end marker and never runs. */
export const checkpointOrder: readonly EpisodeStage[] = episodeStages.filter(
  (stage) => stage !== "idea" && stage !== "clarifying",
);
export const runnableStages: readonly EpisodeStage[] = checkpointOrder.filter((stage) => stage !== "complete");

export const AUTHORED_SCREENPLAY_TITLE = "Authoritative authored screenplay";
const AUTHORED_SCREENPLAY_MIN_LENGTH = 500;

export interface NextCheckpoint {
  stage: EpisodeStage;
  runnable: boolean;
}

function stepOf(episode: Episode, stage: EpisodeStage): EpisodeStep | undefined {
  return episode.steps.find((step) => step.stage === stage);
}

const isDone = (step: EpisodeStep | undefined) => step !== undefined && (step.status === "complete" || step.status === "skipped");

export function nextCheckpoint(episode: Episode): NextCheckpoint {
  const stage = checkpointOrder.find((candidate) => !isDone(stepOf(episode, candidate)));
  if (stage === undefined) return { stage: "complete", runnable: false };
  return { stage, runnable: runnableStages.includes(stage) };
}

function without<T extends object, K extends keyof T>(record: T, ...keys: K[]): Omit<T, K> {
  const copy = { ...record };
  for (const key of keys) delete copy[key];
  return copy;
}

/**
 * Changes the step of one stage. A stored episode that lacks the step gets one at its place in
 * stage order, so that a checkpoint always records its outcome and the run cannot repeat it forever.
 */
function updateStep(steps: readonly EpisodeStep[], stage: EpisodeStage, change: (step: EpisodeStep) => EpisodeStep): EpisodeStep[] {
  if (steps.some((step) => step.stage === stage)) {
    return steps.map((step) => (step.stage === stage ? change(step) : step));
  }
  const rank = episodeStages.indexOf(stage);
  const at = steps.findIndex((step) => episodeStages.indexOf(step.stage) > rank);
  const added = change({ stage, status: "pending", attempt: 0, message: "" });
  const result = [...steps];
  result.splice(at === -1 ? result.length : at, 0, added);
  return result;
}

export function startStep(episode: Episode, stage: EpisodeStage, at: string): Episode {
  const steps = updateStep(
    episode.steps.map((step) =>
      (step.stage === "idea" || step.stage === "clarifying") && step.status !== "complete" ? { ...step, status: "skipped" as const } : step,
    ),
    stage,
    // The message of the previous attempt stays until this one ends.
    (step) => ({ ...without(step, "completedAt"), status: "running", attempt: step.attempt + 1, startedAt: at }),
  );
  return { ...without(episode, "lastError"), status: "running", currentStage: stage, steps, updatedAt: at };
}

function finishStep(
  episode: Episode,
  stage: EpisodeStage,
  nextStage: EpisodeStage,
  message: string,
  at: string,
  status: "complete" | "skipped",
): Episode {
  return {
    ...episode,
    status: nextStage === "complete" ? "complete" : "paused",
    currentStage: nextStage,
    steps: updateStep(episode.steps, stage, (step) => ({ ...step, status, message, completedAt: at })),
    updatedAt: at,
  };
}

export function completeStep(episode: Episode, stage: EpisodeStage, nextStage: EpisodeStage, message: string, at: string): Episode {
  return finishStep(episode, stage, nextStage, message, at, "complete");
}

/** Used by the production run only for uploading, with the next stage complete. */
export function skipStep(episode: Episode, stage: EpisodeStage, nextStage: EpisodeStage, message: string, at: string): Episode {
  return finishStep(episode, stage, nextStage, message, at, "skipped");
}

export function failStep(episode: Episode, stage: EpisodeStage, errorText: string, at: string): Episode {
  return {
    ...episode,
    status: "failed",
    currentStage: stage,
    steps: updateStep(episode.steps, stage, (step) => ({ ...without(step, "completedAt"), status: "failed", message: errorText })),
    lastError: errorText,
    updatedAt: at,
  };
}

/** "quality-control" is named "quality control" in sentences. */
export function stageLabel(stage: EpisodeStage): string {
  return stage.replace("-", " ");
}

export function recoveryText(stage: EpisodeStage): string {
  return `The app closed while ${stageLabel(stage)} was running. No worker is active now. Resume production to retry only this checkpoint; completed checkpoints remain saved.`;
}

/** Fails the checkpoint that a closed window left running. Not for episodes produced in this window. */
export function recoverInterruptedEpisode(episode: Episode, at: string): { episode: Episode; recovered: boolean } {
  const running = episode.steps.find((step) => step.status === "running");
  if (episode.status !== "running" && running === undefined) return { episode, recovered: false };
  const stage = running?.stage ?? episode.currentStage;
  const text = recoveryText(stage);
  return {
    recovered: true,
    episode: {
      ...episode,
      status: "failed",
      currentStage: stage,
      steps: episode.steps.map((step) => (step.status === "running" ? { ...step, status: "failed", message: text } : step)),
      lastError: text,
      updatedAt: at,
    },
  };
}

export function hasAuthoredScreenplay(episode: Episode): boolean {
  return episode.project.script.some(
    (section) =>
      section.locked &&
      section.title === AUTHORED_SCREENPLAY_TITLE &&
      section.content.trim().length >= AUTHORED_SCREENPLAY_MIN_LENGTH,
  );
}

/**
 * An episode imported from a season outline that has neither its screenplay nor a plan yet. Such an
 * episode is refused before planning starts, so one whose planning has ever started came from an
 * idea or a screenplay, whatever its title: a failed planning step is retried as planning.
 */
export function needsScreenplay(episode: Episode): boolean {
  const planning = stepOf(episode, "planning");
  return (
    episode.title !== UNTITLED_EPISODE &&
    episode.project.name === episode.title &&
    planning?.status !== "complete" &&
    (planning?.attempt ?? 0) === 0 &&
    !hasAuthoredScreenplay(episode)
  );
}

/** A final cut that passed editing and quality control before the colour policy marker existed. */
export function hasLegacyFinal(episode: Episode): boolean {
  return (
    stepOf(episode, "editing")?.status === "complete" &&
    stepOf(episode, "quality-control")?.status === "complete" &&
    episode.finalVideoPolicy !== FINAL_VIDEO_POLICY
  );
}

export const REVALIDATION_WAITING = "Waiting to validate the rebuilt limited-range BT.709 final.";
export const UPLOAD_BLOCKED = "Blocked until Editing and quality control produce a current safe final; no upload was attempted.";

export function blockLegacyFinal(episode: Episode, reason: string, at: string): Episode {
  const text = `The saved final was blocked before upload because it could not be verified under the current limited-range BT.709 policy (${reason}). Paid scene assets, character references, voice, and recorded spend are retained. Resume rebuilds only Editing and later checkpoints.`;
  const steps = episode.steps.map((step): EpisodeStep => {
    switch (step.stage) {
      case "editing":
        return { ...without(step, "completedAt"), status: "failed", message: text };
      case "quality-control":
        return { ...without(step, "startedAt", "completedAt"), status: "pending", message: REVALIDATION_WAITING };
      case "thumbnail":
      case "uploading":
      case "complete":
        return { ...without(step, "startedAt", "completedAt"), status: "pending", message: UPLOAD_BLOCKED };
      default:
        return step;
    }
  });
  return {
    ...without(episode, "finalVideoPath", "finalVideoPolicy"),
    status: "failed",
    currentStage: "editing",
    steps,
    lastError: text,
    updatedAt: at,
  };
}

export interface RevalidationOutcome {
  episode: Episode;
  /** The final was blocked: save the episode. */
  reset: boolean;
  /** The final passed and now carries the policy marker: save the episode. */
  stamped: boolean;
}

export interface RevalidationOptions {
  storage?: KeyValueStorage;
  now?: () => string;
}

/**
 * Checks a legacy final against the current colour policy with validate_episode_render: a pass
 * stamps the marker, a rejection blocks the final. Does nothing in the browser preview.
 */
export async function revalidateLegacyFinal(
  bridge: CommandBridge,
  episode: Episode,
  series: Pick<Series, "aspectRatio"> | null | undefined,
  options: RevalidationOptions = {},
): Promise<RevalidationOutcome> {
  const now = options.now ?? nowIso;
  if (!hasLegacyFinal(episode) || !bridge.isInstalledApp()) return { episode, reset: false, stamped: false };
  if (episode.finalVideoPath === undefined) {
    return { episode: blockLegacyFinal(episode, "the persisted final path is missing", now()), reset: true, stamped: false };
  }
  const ffmpegPath = readFfmpegPath(options.storage);
  const request: RenderValidationRequest = {
    outputPath: episode.finalVideoPath,
    preset: series?.aspectRatio === "9:16" ? "vertical1080p30" : "delivery1080p30",
    ...(ffmpegPath !== undefined ? { ffmpegPath } : {}),
  };
  try {
    await bridge.invoke("validate_episode_render", { request });
  } catch (reason) {
    return { episode: blockLegacyFinal(episode, failureText(reason), now()), reset: true, stamped: false };
  }
  return { episode: { ...episode, finalVideoPolicy: FINAL_VIDEO_POLICY, updatedAt: now() }, reset: false, stamped: true };
}

export interface StepAttempt {
  message: string;
  priorAttempt: { attempt: number; message: string } | null;
}

/** The status line of one stage in the producer's timeline; the page passes the episode's lastError as fallback. */
export function describeStepAttempt(step: EpisodeStep | null | undefined, fallbackMessage?: string | null): StepAttempt {
  if (step === null || step === undefined) return { message: "Waiting", priorAttempt: null };
  if (step.status !== "running") return { message: step.message !== "" ? step.message : "Waiting", priorAttempt: null };
  const attempt = Math.max(1, step.attempt);
  const prior = step.message.trim() || fallbackMessage?.trim() || "";
  return {
    message: `Attempt ${attempt} is in progress. This is the current status.`,
    priorAttempt: attempt > 1 && prior !== "" ? { attempt: attempt - 1, message: prior } : null,
  };
}

export function visibleEpisodeError(episode: Episode): string | null {
  if (episode.steps.some((step) => step.status === "running")) return null;
  const text = episode.lastError?.trim() ?? "";
  return episode.status === "failed" && text !== "" ? text : null;
}
