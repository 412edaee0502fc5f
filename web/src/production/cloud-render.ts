// The page side of a cloud render: the creator's preferences, the readiness line of the
// Providers page, the request the page builds, and the cloud branch of the editing checkpoint
// (read-only preflight, cost approval, following a job every 5 seconds, charging its cost once,
// and the decisions that fall back to a local render). The native side does all provider work and
// keeps a receipt per job; the page never starts a second job for a render that already has one.
import type { CommandBridge } from "../bridge/command-bridge";
import {
  runpodJobSchema,
  runpodPreflightResultSchema,
  type RenderPresetId,
  type RunpodJob,
  type RunpodJobKey,
  type RunpodPreflightResult,
  type RunpodRenderRequest,
  type StartRequest,
} from "../bridge/command-records";
import { confirmDialog } from "../bridge/dialogs";
import { failureText, PageError } from "../records/errors";
import type { Episode, RenderDraftScene } from "../records/schemas";
import type { KeyValueStorage } from "./ffmpeg-path";
import { dollars, remainingBudget } from "./spend";

export const CLOUD_RENDER_PREFERENCES_KEY = "quorvane.cloud-render-preferences.v1";
export const CLOUD_POLL_INTERVAL_MS = 5_000;

export interface CloudRenderPreferences {
  enabledByDefault: boolean;
  costCapCents: number;
  maxHourlyRateCents: number;
  allowL4Fallback: boolean;
  localFallback: boolean;
}

export const defaultCloudRenderPreferences: Readonly<CloudRenderPreferences> = {
  enabledByDefault: false,
  costCapCents: 50,
  maxHourlyRateCents: 22,
  allowL4Fallback: false,
  localFallback: true,
};

/** A stored amount: a whole number of cents within the limits, else the default. */
function wholeCents(value: unknown, max: number, fallback: number): number {
  return typeof value === "number" && Number.isInteger(value) && value >= 1 && value <= max ? value : fallback;
}

/** Unreadable or missing preferences read as the defaults, which choose a local render. */
export function readCloudRenderPreferences(text: string | null | undefined): CloudRenderPreferences {
  if (text === null || text === undefined || text === "") return { ...defaultCloudRenderPreferences };
  let stored: unknown;
  try {
    stored = JSON.parse(text);
  } catch {
    return { ...defaultCloudRenderPreferences };
  }
  if (stored === null || typeof stored !== "object" || Array.isArray(stored)) return { ...defaultCloudRenderPreferences };
  const fields = stored as Record<string, unknown>;
  return {
    enabledByDefault: fields.enabledByDefault === true,
    costCapCents: wholeCents(fields.costCapCents, 1000, defaultCloudRenderPreferences.costCapCents),
    maxHourlyRateCents: wholeCents(fields.maxHourlyRateCents, 100, defaultCloudRenderPreferences.maxHourlyRateCents),
    allowL4Fallback: fields.allowL4Fallback === true,
    localFallback: fields.localFallback !== false,
  };
}

export function loadCloudRenderPreferences(storage: KeyValueStorage | undefined): CloudRenderPreferences {
  return readCloudRenderPreferences(storage?.getItem(CLOUD_RENDER_PREFERENCES_KEY));
}

export interface RenderReadiness {
  mode: "cloud" | "local" | "blocked";
  ready: boolean;
  message: string;
}

export function cloudRenderReadiness(
  preferences: CloudRenderPreferences,
  runpodStatus: { apiKeyConfigured: boolean } | null | undefined,
  ffmpegReady: boolean,
): RenderReadiness {
  const keyConfigured = runpodStatus?.apiKeyConfigured === true;
  if (preferences.enabledByDefault) {
    if (keyConfigured) {
      return {
        mode: "cloud",
        ready: true,
        message: `Runpod API access is saved. Cloud Render will try Community A5000, then 3090, and reject Pods above ${dollars(preferences.maxHourlyRateCents)}/hr. A job may spend at most ${dollars(preferences.costCapCents)}; preflight did not create a Pod or spend money.`,
      };
    }
    if (preferences.localFallback && ffmpegReady) {
      return { mode: "local", ready: true, message: "Runpod is incomplete, so this render will use local FFmpeg. No cloud request will be made." };
    }
    return { mode: "blocked", ready: false, message: "Cloud Render needs a Runpod API key. Enable local fallback or finish provider setup." };
  }
  return ffmpegReady
    ? { mode: "local", ready: true, message: "Local FFmpeg is selected and ready. No cloud request will be made." }
    : { mode: "blocked", ready: false, message: "Local FFmpeg is selected but is not ready." };
}

/** A draft scene's whole seconds for a render: at least 2 in a multi-scene edit, at least 1 alone. */
export function renderSeconds(durationSeconds: number, sceneCount: number): number {
  return Math.max(sceneCount > 1 ? 2 : 1, Math.round(durationSeconds));
}

export interface CloudRenderRequestFields {
  episodeId: string;
  scenes: readonly Pick<RenderDraftScene, "sourcePath" | "durationSeconds" | "motion">[];
  audioPath?: string;
  ffmpegPath?: string;
  preset: RenderPresetId;
  preferences: CloudRenderPreferences;
  remainingEpisodeBudgetCents: number;
}

export function buildCloudRenderRequest(fields: CloudRenderRequestFields): RunpodRenderRequest {
  const count = fields.scenes.length;
  return {
    episodeId: fields.episodeId,
    scenes: fields.scenes.map((scene) => ({
      path: scene.sourcePath,
      durationSeconds: renderSeconds(scene.durationSeconds, count),
      cameraMotion: scene.motion,
    })),
    ...(fields.audioPath !== undefined ? { audioPath: fields.audioPath } : {}),
    ...(fields.ffmpegPath !== undefined ? { ffmpegPath: fields.ffmpegPath } : {}),
    preset: fields.preset,
    maxHourlyRateCents: fields.preferences.maxHourlyRateCents,
    costCapCents: Math.min(fields.preferences.costCapCents, fields.remainingEpisodeBudgetCents),
    allowPremiumFallback: fields.preferences.allowL4Fallback,
  };
}

export function cloudStartInput(request: RunpodRenderRequest): StartRequest {
  return { request, costAcknowledged: true };
}

export function cloudJobKey(episodeId: string, sourceFingerprint: string): RunpodJobKey {
  return { episodeId, sourceFingerprint };
}

/** Charges a job's accrued cost once; the same episode value comes back when nothing is charged. */
export function addCloudCostReceipt(episode: Episode, job: Pick<RunpodJob, "jobId" | "estimatedAccruedCostCents">): Episode {
  const cents = job.estimatedAccruedCostCents ?? 0;
  if (cents <= 0 || episode.cloudCostReceipts.some((receipt) => receipt.jobId === job.jobId)) return episode;
  return {
    ...episode,
    actualCostCents: episode.actualCostCents + cents,
    cloudCostReceipts: [...episode.cloudCostReceipts, { jobId: job.jobId, estimatedAccruedCostCents: cents }],
  };
}

export const RUNPOD_JOB_NOT_FOUND = "RUNPOD_JOB_NOT_FOUND";
export const RUNPOD_UNAVAILABLE_NO_JOB = "RUNPOD_UNAVAILABLE_NO_JOB";
const ERROR_CODE = /^RUNPOD_[A-Z_]+$/;

/** A bare cloud error code carried by a rejection; a code followed by a sentence is not one. */
export function cloudErrorCode(rejection: unknown): string | undefined {
  if (typeof rejection === "string") return ERROR_CODE.test(rejection) ? rejection : undefined;
  if (rejection instanceof Error) return ERROR_CODE.test(rejection.message) ? rejection.message : undefined;
  if (rejection !== null && typeof rejection === "object") {
    const code = (rejection as { code?: unknown }).code;
    if (typeof code === "string" && ERROR_CODE.test(code)) return code;
  }
  return undefined;
}

export function isCloudJobNotFound(rejection: unknown): boolean {
  return cloudErrorCode(rejection) === RUNPOD_JOB_NOT_FOUND;
}

export function isCloudUnavailableNoJob(rejection: unknown): boolean {
  return cloudErrorCode(rejection) === RUNPOD_UNAVAILABLE_NO_JOB;
}

export const CLOUD_NO_BUDGET = "Cloud Render cannot start because the episode has no remaining approved budget.";
export const CLOUD_PREFLIGHT_NOTICE =
  "Running a read-only Runpod balance, capacity, GPU-rate, and cost preflight. No Pod has been created…";
export const CLOUD_DECLINED_FALLBACK = "Cloud cost was not approved. Falling back to local FFmpeg without creating a Pod.";
export const CLOUD_DECLINED_STOP = "Cloud Render was not approved. No Pod was created and local fallback is disabled.";
export const CLOUD_FAILED_FALLBACK =
  "The cloud job failed and Pod termination was verified. Continuing with the explicitly allowed local FFmpeg fallback…";
export const CLOUD_CANCELLED = "Cloud Render was cancelled and Pod termination was verified. No fallback was started.";
export const CLOUD_NO_OUTPUT =
  "Cloud Render did not produce a validated local output. The Pod state remains visible for safe recovery.";
export const CLOUD_CAPACITY_FALLBACK =
  "Runpod confirmed that cloud capacity is unavailable and that no Pod/job exists. Using the explicitly allowed local FFmpeg fallback.";
export const CLOUD_APPROVAL_TITLE = "Approve Cloud Render cost";
export const CLOUD_APPROVE_LABEL = "Create Pod";
export const CLOUD_DECLINE_LABEL = "Use local / stop";

export function unprovenNoJobText(rejection: unknown): string {
  return `Could not prove that no cloud job exists (${failureText(rejection)}). Quorvane stopped before creating another Pod; retry will reconcile the saved receipt.`;
}

export function cloudApprovalText(preflight: RunpodPreflightResult): string {
  const parts = [preflight.message];
  if (preflight.retimingMessage !== undefined) parts.push(preflight.retimingMessage);
  const balance = preflight.balanceUsd === undefined ? "not reported" : `$${preflight.balanceUsd.toFixed(2)}`;
  parts.push(
    `Runpod balance: ${balance}. Maximum new charge: ${dollars(preflight.estimatedMaximumCents)}. GPU order: ${preflight.gpuLadder.join(" → ")}.`,
  );
  parts.push("Create this bounded cloud-render Pod?");
  return parts.join("\n\n");
}

export function cloudProgressNotice(job: RunpodJob): string {
  const fps = job.fps !== undefined && job.fps !== 0 ? ` · ${job.fps.toFixed(1)} fps` : "";
  return `Cloud Render ${job.status.replace("_", " ")} · ${Math.round(job.progressPercent)}% · ${job.progressMessage}${fps}. The saved job will resume after an app restart.`;
}

export function cancelNotice(job: RunpodJob): string {
  return job.terminationVerified
    ? "Cloud Render cancelled. Runpod confirmed that the Pod was terminated."
    : "Cancellation requested. Billing may continue until Runpod confirms Pod termination; Quorvane is still checking.";
}

export function cancelFailureNotice(rejection: unknown): string {
  return `Could not confirm cloud cancellation: ${failureText(rejection)}. Quorvane will keep the saved job available for reconciliation.`;
}

/** What the cloud branch needs of the production run that calls it. */
export interface CloudRenderRun {
  readonly bridge: CommandBridge;
  readonly storage: KeyValueStorage | undefined;
  sleep(ms: number): Promise<void>;
  notice(text: string): void;
  setCloudJob(job: RunpodJob): void;
  /** The cloud job of this episode that the page holds, from the reconciliation or an earlier poll. */
  heldJob(): RunpodJob | undefined;
  /** The run's episode, carrying the creator's latest approved budget. */
  episode(): Episode;
  /** Saves a changed episode as the run's copy. */
  saveEpisode(episode: Episode): Promise<void>;
}

export interface CloudRenderInputs {
  scenes: readonly RenderDraftScene[];
  audioPath: string;
  preset: RenderPresetId;
  ffmpegPath?: string;
  preferences: CloudRenderPreferences;
}

/** A verified cloud output to use, or the decision to render locally. Failures throw. */
export type CloudRenderOutcome = { kind: "cloud"; job: RunpodJob } | { kind: "local" };

function finished(job: RunpodJob): boolean {
  return job.status === "completed" || job.status === "failed" || (job.status === "cancelled" && job.terminationVerified);
}

/** Ended with its Pod proven gone (or never created): nothing of it can bill any more. */
function settled(job: RunpodJob): boolean {
  return (job.status === "completed" || job.status === "failed" || job.status === "cancelled") && job.terminationVerified;
}

const failureOf = (job: RunpodJob) => (job.lastError !== undefined && job.lastError !== "" ? job.lastError : CLOUD_NO_OUTPUT);

/** Polls a job every 5 seconds until it ends, shows where it ended, and charges its cost once. */
async function followToEnd(run: CloudRenderRun, key: RunpodJobKey, job: RunpodJob): Promise<RunpodJob> {
  while (!finished(job)) {
    run.setCloudJob(job);
    run.notice(cloudProgressNotice(job));
    await run.sleep(CLOUD_POLL_INTERVAL_MS);
    job = runpodJobSchema.parse(await run.bridge.invoke("poll_runpod_render", { key }));
  }
  run.setCloudJob(job);
  const before = run.episode();
  const charged = addCloudCostReceipt(before, job);
  if (charged !== before) await run.saveEpisode(charged);
  return job;
}

/**
 * A job of this episode that the page holds and whose Pod may still bill (left by a failed poll, or
 * found when the episode was opened) is followed to its end before anything else renders, whether
 * or not cloud rendering is chosen now. A failed poll fails the checkpoint; the job goes on natively.
 */
async function settleHeldJob(run: CloudRenderRun): Promise<void> {
  const held = run.heldJob();
  if (held === undefined || settled(held)) return;
  const key = cloudJobKey(held.episodeId, held.sourceFingerprint);
  let job: RunpodJob;
  try {
    job = runpodJobSchema.parse(await run.bridge.invoke("poll_runpod_render", { key }));
  } catch (rejection) {
    // No receipt of it is left natively, so nothing of it is running.
    if (isCloudJobNotFound(rejection)) return;
    throw rejection;
  }
  job = await followToEnd(run, key, job);
  if (job.status === "cancelled") throw new PageError(CLOUD_CANCELLED);
  if (!job.terminationVerified) throw new PageError(failureOf(job));
}

export async function renderEditInCloud(run: CloudRenderRun, inputs: CloudRenderInputs): Promise<CloudRenderOutcome> {
  const { preferences } = inputs;
  await settleHeldJob(run);
  if (!preferences.enabledByDefault) return { kind: "local" };
  const start = run.episode();
  const remaining = remainingBudget(start);
  const cap = Math.min(preferences.costCapCents, remaining);
  if (cap < 1) throw new PageError(CLOUD_NO_BUDGET);
  const request = buildCloudRenderRequest({
    episodeId: start.id,
    scenes: inputs.scenes,
    audioPath: inputs.audioPath,
    ffmpegPath: inputs.ffmpegPath,
    preset: inputs.preset,
    preferences: { ...preferences, costCapCents: cap },
    remainingEpisodeBudgetCents: remaining,
  });

  let jobExists = false;
  try {
    run.notice(CLOUD_PREFLIGHT_NOTICE);
    const preflight = runpodPreflightResultSchema.parse(await run.bridge.invoke("preflight_runpod_render", { request }));
    const key = cloudJobKey(start.id, preflight.sourceFingerprint);

    let job: RunpodJob | undefined;
    try {
      job = runpodJobSchema.parse(await run.bridge.invoke("poll_runpod_render", { key }));
    } catch (rejection) {
      if (!isCloudJobNotFound(rejection)) throw new PageError(unprovenNoJobText(rejection));
    }

    if (job === undefined) {
      if (!preflight.ready) {
        throw new PageError(preflight.safeToFallback ? RUNPOD_UNAVAILABLE_NO_JOB : preflight.message);
      }
      // Maximum spend may have been lowered since the request was built: a new job may spend only what is left.
      const left = remainingBudget(run.episode());
      if (left < 1) throw new PageError(CLOUD_NO_BUDGET);
      const startRequest = left < request.costCapCents ? { ...request, costCapCents: left } : request;
      const approved = await confirmDialog(
        cloudApprovalText(preflight),
        { title: CLOUD_APPROVAL_TITLE, kind: "warning", okLabel: CLOUD_APPROVE_LABEL, cancelLabel: CLOUD_DECLINE_LABEL },
        run.bridge,
      );
      if (!approved) {
        if (!preferences.localFallback) throw new PageError(CLOUD_DECLINED_STOP);
        run.notice(CLOUD_DECLINED_FALLBACK);
        return { kind: "local" };
      }
      job = runpodJobSchema.parse(await run.bridge.invoke("start_runpod_render", { input: cloudStartInput(startRequest) }));
    }
    jobExists = true;
    job = await followToEnd(run, key, job);

    if (job.status === "completed" && job.outputPath !== undefined && job.outputSha256 !== undefined && job.terminationVerified) {
      return { kind: "cloud", job };
    }
    if (job.status === "failed" && job.terminationVerified && preferences.localFallback) {
      run.notice(CLOUD_FAILED_FALLBACK);
      return { kind: "local" };
    }
    if (job.status === "cancelled") throw new PageError(CLOUD_CANCELLED);
    throw new PageError(failureOf(job));
  } catch (failure) {
    if (!jobExists && preferences.localFallback && isCloudUnavailableNoJob(failure)) {
      run.notice(CLOUD_CAPACITY_FALLBACK);
      return { kind: "local" };
    }
    throw failure;
  }
}
