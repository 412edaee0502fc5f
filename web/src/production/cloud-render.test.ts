import { DIALOG_COMMANDS } from "../bridge/dialogs";
import type { RunpodJob } from "../bridge/command-records";
import { PageError } from "../records/errors";
import { episodeFixture } from "../testing/fixtures";
import {
  FINAL_CUT,
  completedJob,
  episodeAtEditing,
  newEpisode,
  openProducer,
  preflightReply,
  productionBridge,
  publishingSeries,
  runpodJob,
} from "../testing/producer-harness";
import {
  addCloudCostReceipt,
  buildCloudRenderRequest,
  cloudApprovalText,
  cloudErrorCode,
  cloudRenderReadiness,
  defaultCloudRenderPreferences,
  isCloudJobNotFound,
  isCloudUnavailableNoJob,
  readCloudRenderPreferences,
  CLOUD_RENDER_PREFERENCES_KEY,
  type CloudRenderPreferences,
} from "./cloud-render";

const defaults = defaultCloudRenderPreferences;

describe("readCloudRenderPreferences", () => {
  test.each<[string, string | null | undefined, Partial<CloudRenderPreferences>]>([
    ["no text", null, {}],
    ["empty text", "", {}],
    ["text that is not JSON", "{cloud", {}],
    ["JSON that is not an object", "[true]", {}],
    ["JSON null", "null", {}],
    ["a cap of 0", '{"costCapCents":0}', {}],
    ["a cap of 1000", '{"costCapCents":1000}', { costCapCents: 1000 }],
    ["a cap of 1001", '{"costCapCents":1001}', {}],
    ["a cap given as text", '{"costCapCents":"100"}', {}],
    ["a cap that is not whole", '{"costCapCents":999.5}', {}],
    ["a rate that is not whole", '{"maxHourlyRateCents":39.5}', {}],
    ["a rate of 22.5", '{"maxHourlyRateCents":22.5}', { maxHourlyRateCents: 22 }],
    ["a rate of 101", '{"maxHourlyRateCents":101}', {}],
    ["local fallback null", '{"localFallback":null}', { localFallback: true }],
    ["local fallback false", '{"localFallback":false}', { localFallback: false }],
    ["enabled as the text true", '{"enabledByDefault":"true"}', {}],
    [
      "every field set",
      '{"enabledByDefault":true,"costCapCents":120,"maxHourlyRateCents":39,"allowL4Fallback":true,"localFallback":false}',
      { enabledByDefault: true, costCapCents: 120, maxHourlyRateCents: 39, allowL4Fallback: true, localFallback: false },
    ],
  ])("%s", (_case, text, expected) => {
    expect(readCloudRenderPreferences(text)).toEqual({ ...defaults, ...expected });
  });

  test("the defaults choose local rendering", () => {
    expect(defaults).toEqual({ enabledByDefault: false, costCapCents: 50, maxHourlyRateCents: 22, allowL4Fallback: false, localFallback: true });
  });
});

test.each<[string, Partial<CloudRenderPreferences>, boolean, boolean, string, boolean, string]>([
  [
    "cloud with a key",
    { enabledByDefault: true, maxHourlyRateCents: 39, costCapCents: 120 },
    true,
    false,
    "cloud",
    true,
    "Runpod API access is saved. Cloud Render will try Community A5000, then 3090, and reject Pods above $0.39/hr. A job may spend at most $1.20; preflight did not create a Pod or spend money.",
  ],
  ["cloud without a key, fallback to ready FFmpeg", { enabledByDefault: true }, false, true, "local", true, "Runpod is incomplete, so this render will use local FFmpeg. No cloud request will be made."],
  ["cloud without a key, FFmpeg not ready", { enabledByDefault: true }, false, false, "blocked", false, "Cloud Render needs a Runpod API key. Enable local fallback or finish provider setup."],
  ["cloud without a key or fallback", { enabledByDefault: true, localFallback: false }, false, true, "blocked", false, "Cloud Render needs a Runpod API key. Enable local fallback or finish provider setup."],
  ["local and ready", {}, true, true, "local", true, "Local FFmpeg is selected and ready. No cloud request will be made."],
  ["local, not ready", {}, false, false, "blocked", false, "Local FFmpeg is selected but is not ready."],
])("cloudRenderReadiness: %s", (_case, preferences, key, ffmpeg, mode, ready, message) => {
  expect(cloudRenderReadiness({ ...defaults, ...preferences }, { apiKeyConfigured: key }, ffmpeg)).toEqual({ mode, ready, message });
});

test("buildCloudRenderRequest caps the job at the remaining budget and keeps render durations whole", () => {
  const scenes = [
    { sourcePath: "/a.png", durationSeconds: 1.4, motion: "still" as const },
    { sourcePath: "/b.png", durationSeconds: 6.5, motion: "pan_left" as const },
  ];
  const fields = { episodeId: "episode-1", scenes, audioPath: "/v.mp3", preset: "delivery1080p30" as const, remainingEpisodeBudgetCents: 50 };
  expect(buildCloudRenderRequest({ ...fields, preferences: { ...defaults, costCapCents: 100, allowL4Fallback: true } })).toEqual({
    episodeId: "episode-1",
    scenes: [
      { path: "/a.png", durationSeconds: 2, cameraMotion: "still" },
      { path: "/b.png", durationSeconds: 7, cameraMotion: "pan_left" },
    ],
    audioPath: "/v.mp3",
    preset: "delivery1080p30",
    maxHourlyRateCents: 22,
    costCapCents: 50,
    allowPremiumFallback: true,
  });
  const single = buildCloudRenderRequest({ ...fields, scenes: [scenes[0]!], ffmpegPath: "/ff", preferences: defaults });
  expect(single.scenes[0]!.durationSeconds).toBe(1);
  expect(single.ffmpegPath).toBe("/ff");
});

test("addCloudCostReceipt charges a job once and returns the same value when nothing is charged", () => {
  const episode = episodeFixture({ actualCostCents: 100 });
  const charged = addCloudCostReceipt(episode, { jobId: "job-1", estimatedAccruedCostCents: 37 });
  expect(charged).toMatchObject({ actualCostCents: 137, cloudCostReceipts: [{ jobId: "job-1", estimatedAccruedCostCents: 37 }] });
  expect(addCloudCostReceipt(charged, { jobId: "job-1", estimatedAccruedCostCents: 40 })).toBe(charged);
  expect(addCloudCostReceipt(episode, { jobId: "job-2", estimatedAccruedCostCents: 0 })).toBe(episode);
  expect(addCloudCostReceipt(episode, { jobId: "job-2" })).toBe(episode);
});

test.each<[string, unknown, string | undefined]>([
  ["a bare code", "RUNPOD_JOB_NOT_FOUND", "RUNPOD_JOB_NOT_FOUND"],
  ["a code with a sentence", "RUNPOD_UNAVAILABLE_NO_JOB: balance must retain the $10 production buffer", undefined],
  ["an error carrying a code", new PageError("RUNPOD_UNAVAILABLE_NO_JOB"), "RUNPOD_UNAVAILABLE_NO_JOB"],
  ["an object with a code field", { code: "RUNPOD_STATE_AMBIGUOUS" }, "RUNPOD_STATE_AMBIGUOUS"],
  ["a lower-case code", "runpod_job_not_found", undefined],
  ["the prefix alone", "RUNPOD_", undefined],
  ["nothing", undefined, undefined],
])("cloudErrorCode: %s", (_case, rejection, code) => {
  expect(cloudErrorCode(rejection)).toBe(code);
  expect(isCloudJobNotFound(rejection)).toBe(code === "RUNPOD_JOB_NOT_FOUND");
  expect(isCloudUnavailableNoJob(rejection)).toBe(code === "RUNPOD_UNAVAILABLE_NO_JOB");
});

test("the approval text names the balance, the maximum charge and the GPU order", () => {
  expect(cloudApprovalText(preflightReply())).toBe(
    "Runpod is configured; no Pod is created until you confirm\n\nRunpod balance: not reported. Maximum new charge: $0.42. GPU order: A5000 → 3090.\n\nCreate this bounded cloud-render Pod?",
  );
  expect(cloudApprovalText(preflightReply({ balanceUsd: 25.5, retimingMessage: "Scenes were shortened to the narration." }))).toBe(
    "Runpod is configured; no Pod is created until you confirm\n\nScenes were shortened to the narration.\n\nRunpod balance: $25.50. Maximum new charge: $0.42. GPU order: A5000 → 3090.\n\nCreate this bounded cloud-render Pod?",
  );
});

const NO_JOB = "RUNPOD_JOB_NOT_FOUND";
const LOCAL = { local: true } as const;
type Outcome = typeof LOCAL | { fail: string } | { cloud: string };

interface CloudCase {
  preferences?: Partial<CloudRenderPreferences>;
  episode?: Partial<ReturnType<typeof episodeAtEditing>>;
  preflight?: Record<string, unknown>;
  /** The first poll's answer: a job, or a rejection text. */
  firstPoll?: RunpodJob | string;
  dialog?: string;
  start?: RunpodJob | string;
  /** The answers of the polls while following, in order (a text rejects). */
  follow?: Array<RunpodJob | string>;
}

async function runCloudCase(given: CloudCase, localFallback: boolean) {
  const bridge = productionBridge()
    .reply("preflight_runpod_render", preflightReply(given.preflight))
    .reply(DIALOG_COMMANDS.message, given.dialog ?? "Create Pod");
  const answer = (name: string, value: RunpodJob | string) =>
    typeof value === "string" ? bridge.rejectOnce(name, value) : bridge.replyOnce(name, value);
  answer("poll_runpod_render", given.firstPoll ?? NO_JOB);
  for (const job of given.follow ?? []) answer("poll_runpod_render", job);
  if (given.start !== undefined) answer("start_runpod_render", given.start);
  const h = await openProducer(publishingSeries(), [episodeAtEditing(given.episode)], {
    bridge,
    cloud: { enabledByDefault: true, localFallback, ...given.preferences },
  });
  await h.workspace.runProduction();
  const stored = h.storedEpisode();
  const editing = stored.steps.find((step) => step.stage === "editing")!;
  let outcome: Outcome;
  if (editing.status === "failed") outcome = { fail: editing.message };
  else if (h.commands().includes("render_episode_edit")) outcome = LOCAL;
  else outcome = { cloud: editing.message };
  return { h, stored, outcome, dialogShown: h.bridge.callsOf(DIALOG_COMMANDS.message).length > 0 };
}

const failedVerified = runpodJob({ status: "failed", terminationVerified: true, lastError: "Worker crashed", estimatedAccruedCostCents: 12 });
const CLOUD_MESSAGE =
  "NVIDIA RTX A5000 cloud render completed, local SHA-256/FFprobe validation passed, and Pod termination was verified (estimated accrued provider cost $0.37).";

// Each row: the situation, what the cloud commands answer, and for local fallback on and off the
// commands run, whether the approval dialog was shown, and the outcome.
const fallbackTable: Array<[string, CloudCase, [string[], boolean, Outcome], [string[], boolean, Outcome]]> = [
  [
    "cloud not enabled",
    { preferences: { enabledByDefault: false } },
    [["render_episode_edit"], false, LOCAL],
    [["render_episode_edit"], false, LOCAL],
  ],
  [
    "remaining cap below 1 cent",
    { episode: { approvedBudgetCents: 150, estimatedCostCents: 100, actualCostCents: 150 } },
    [[], false, { fail: "Cloud Render cannot start because the episode has no remaining approved budget." }],
    [[], false, { fail: "Cloud Render cannot start because the episode has no remaining approved budget." }],
  ],
  [
    "a job of this render exists",
    { firstPoll: runpodJob(), follow: [completedJob({ estimatedAccruedCostCents: 37 })] },
    [["preflight_runpod_render", "poll_runpod_render", "poll_runpod_render"], false, { cloud: CLOUD_MESSAGE }],
    [["preflight_runpod_render", "poll_runpod_render", "poll_runpod_render"], false, { cloud: CLOUD_MESSAGE }],
  ],
  [
    "preflight not ready, safe to fall back",
    { preflight: { ready: false, safeToFallback: true, message: "The approved total cost cap is below the bounded worst case" } },
    [["preflight_runpod_render", "poll_runpod_render", "render_episode_edit"], false, LOCAL],
    [["preflight_runpod_render", "poll_runpod_render"], false, { fail: "RUNPOD_UNAVAILABLE_NO_JOB" }],
  ],
  [
    "preflight not ready, not safe to fall back",
    { preflight: { ready: false, safeToFallback: false, message: "A saved cloud receipt must be resumed before starting" } },
    [["preflight_runpod_render", "poll_runpod_render"], false, { fail: "A saved cloud receipt must be resumed before starting" }],
    [["preflight_runpod_render", "poll_runpod_render"], false, { fail: "A saved cloud receipt must be resumed before starting" }],
  ],
  [
    "cost not approved",
    { dialog: "Use local / stop" },
    [["preflight_runpod_render", "poll_runpod_render", "render_episode_edit"], true, LOCAL],
    [["preflight_runpod_render", "poll_runpod_render"], true, { fail: "Cloud Render was not approved. No Pod was created and local fallback is disabled." }],
  ],
  [
    "job completed and verified",
    { start: runpodJob({ status: "preflighting" }), follow: [completedJob({ estimatedAccruedCostCents: 37 })] },
    [["preflight_runpod_render", "poll_runpod_render", "start_runpod_render", "poll_runpod_render"], true, { cloud: CLOUD_MESSAGE }],
    [["preflight_runpod_render", "poll_runpod_render", "start_runpod_render", "poll_runpod_render"], true, { cloud: CLOUD_MESSAGE }],
  ],
  [
    "job failed, termination verified",
    { start: runpodJob(), follow: [failedVerified] },
    [["preflight_runpod_render", "poll_runpod_render", "start_runpod_render", "poll_runpod_render", "render_episode_edit"], true, LOCAL],
    [["preflight_runpod_render", "poll_runpod_render", "start_runpod_render", "poll_runpod_render"], true, { fail: "Worker crashed" }],
  ],
  [
    "job failed, termination not verified",
    { start: runpodJob(), follow: [runpodJob({ status: "failed" })] },
    [
      ["preflight_runpod_render", "poll_runpod_render", "start_runpod_render", "poll_runpod_render"],
      true,
      { fail: "Cloud Render did not produce a validated local output. The Pod state remains visible for safe recovery." },
    ],
    [
      ["preflight_runpod_render", "poll_runpod_render", "start_runpod_render", "poll_runpod_render"],
      true,
      { fail: "Cloud Render did not produce a validated local output. The Pod state remains visible for safe recovery." },
    ],
  ],
  [
    "job cancelled",
    { firstPoll: runpodJob({ status: "cancel_requested" }), follow: [runpodJob({ status: "cancelled" }), runpodJob({ status: "cancelled", terminationVerified: true })] },
    [
      ["preflight_runpod_render", "poll_runpod_render", "poll_runpod_render", "poll_runpod_render"],
      false,
      { fail: "Cloud Render was cancelled and Pod termination was verified. No fallback was started." },
    ],
    [
      ["preflight_runpod_render", "poll_runpod_render", "poll_runpod_render", "poll_runpod_render"],
      false,
      { fail: "Cloud Render was cancelled and Pod termination was verified. No fallback was started." },
    ],
  ],
  [
    "a poll rejects after the job was started",
    { start: runpodJob(), follow: ["Could not load Runpod receipt: disk full"] },
    [["preflight_runpod_render", "poll_runpod_render", "start_runpod_render", "poll_runpod_render"], true, { fail: "Could not load Runpod receipt: disk full" }],
    [["preflight_runpod_render", "poll_runpod_render", "start_runpod_render", "poll_runpod_render"], true, { fail: "Could not load Runpod receipt: disk full" }],
  ],
  [
    "the start rejects",
    { start: "RUNPOD_UNAVAILABLE_NO_JOB: balance must retain the $10 production buffer" },
    [["preflight_runpod_render", "poll_runpod_render", "start_runpod_render"], true, { fail: "RUNPOD_UNAVAILABLE_NO_JOB: balance must retain the $10 production buffer" }],
    [["preflight_runpod_render", "poll_runpod_render", "start_runpod_render"], true, { fail: "RUNPOD_UNAVAILABLE_NO_JOB: balance must retain the $10 production buffer" }],
  ],
  [
    "the first poll cannot prove that no job exists",
    { firstPoll: "Runpod receipt does not belong to this episode" },
    [
      ["preflight_runpod_render", "poll_runpod_render"],
      false,
      {
        fail: "Could not prove that no cloud job exists (Runpod receipt does not belong to this episode). Quorvane stopped before creating another Pod; retry will reconcile the saved receipt.",
      },
    ],
    [
      ["preflight_runpod_render", "poll_runpod_render"],
      false,
      {
        fail: "Could not prove that no cloud job exists (Runpod receipt does not belong to this episode). Quorvane stopped before creating another Pod; retry will reconcile the saved receipt.",
      },
    ],
  ],
];

describe.each(fallbackTable)("the cloud branch: %s", (_situation, given, withFallback, withoutFallback) => {
  test.each([
    ["local fallback on", true, withFallback],
    ["local fallback off", false, withoutFallback],
  ] as const)("%s", async (_label, localFallback, [commands, dialog, outcome]) => {
    const { h, stored, outcome: actual, dialogShown } = await runCloudCase(given, localFallback);
    expect(h.commands().filter((name) => name !== DIALOG_COMMANDS.message)).toEqual(commands);
    expect(dialogShown).toBe(dialog);
    expect(actual).toEqual(outcome);
    if ("fail" in outcome) {
      expect(stored).toMatchObject({ status: "failed", lastError: outcome.fail });
      expect(h.notices.at(-1)).toBe(outcome.fail);
    } else {
      expect(stored).toMatchObject({ status: "paused", currentStage: "quality-control" });
    }
  });
});

describe("the cloud branch in detail", () => {
  test("the approval dialog shows the preflight's numbers and the Create Pod choice", async () => {
    const { h } = await runCloudCase({ start: runpodJob(), follow: [completedJob()] }, true);
    expect(h.bridge.callsOf(DIALOG_COMMANDS.message)[0]!.args).toEqual({
      message:
        "Runpod is configured; no Pod is created until you confirm\n\nRunpod balance: not reported. Maximum new charge: $0.42. GPU order: A5000 → 3090.\n\nCreate this bounded cloud-render Pod?",
      title: "Approve Cloud Render cost",
      kind: "warning",
      buttons: { OkCancelCustom: ["Create Pod", "Use local / stop"] },
    });
    expect(h.bridge.callsOf("start_runpod_render")[0]!.args).toEqual({
      input: { request: h.bridge.callsOf("preflight_runpod_render")[0]!.args.request, costAcknowledged: true },
    });
  });

  test("a job found by the first poll is followed every 5,000 ms, its cost charged once and saved", async () => {
    const first = runpodJob({ status: "uploading", progressPercent: 12.4, progressMessage: "Uploading assets" });
    const rendering = runpodJob({ status: "rendering", progressPercent: 55.5, progressMessage: "Rendering scene 2 of 2", fps: 24 });
    const done = completedJob({ estimatedAccruedCostCents: 37, retimingMessage: "Scenes follow the narration." });
    const { h, stored } = await runCloudCase({ firstPoll: first, follow: [rendering, done], episode: { actualCostCents: 100 } }, true);
    expect(h.sleeps).toEqual([5000, 5000]);
    expect(h.bridge.callsOf("poll_runpod_render").map((call) => call.args)).toEqual(
      Array(3).fill({ key: { episodeId: "episode-1", sourceFingerprint: "a".repeat(64) } }),
    );
    expect(h.notices).toEqual([
      "Running a read-only Runpod balance, capacity, GPU-rate, and cost preflight. No Pod has been created…",
      "Cloud Render uploading · 12% · Uploading assets. The saved job will resume after an app restart.",
      "Cloud Render rendering · 56% · Rendering scene 2 of 2 · 24.0 fps. The saved job will resume after an app restart.",
      "Editing checkpoint saved. The finished cut is on disk; quality control is next.",
    ]);
    expect(stored).toMatchObject({
      actualCostCents: 137,
      cloudCostReceipts: [{ jobId: "job-1", estimatedAccruedCostCents: 37 }],
      finalVideoPath: "/data/cloud/episode-final-cut.mp4",
    });
    expect(stored.steps.find((step) => step.stage === "editing")!.message).toBe(
      "NVIDIA RTX A5000 cloud render completed, local SHA-256/FFprobe validation passed, and Pod termination was verified (estimated accrued provider cost $0.37). Scenes follow the narration.",
    );
    expect(h.workspace.getState().cloudJob).toEqual(done);
  });

  test("the job's cap is the smaller of the preference and the remaining budget", async () => {
    const { h } = await runCloudCase(
      { preferences: { costCapCents: 100 }, episode: { approvedBudgetCents: 200, estimatedCostCents: 100, actualCostCents: 150 }, dialog: "Use local / stop" },
      true,
    );
    expect(h.bridge.callsOf("preflight_runpod_render")[0]!.args.request).toMatchObject({ costCapCents: 50, maxHourlyRateCents: 22, allowPremiumFallback: false });
  });

  test("a failed job with verified termination is charged, then the edit is rendered locally in the same checkpoint", async () => {
    const { h, stored } = await runCloudCase({ start: runpodJob(), follow: [failedVerified] }, true);
    expect(stored).toMatchObject({ actualCostCents: 12, finalVideoPath: FINAL_CUT });
    expect(h.notices).toContain(
      "The cloud job failed and Pod termination was verified. Continuing with the explicitly allowed local FFmpeg fallback…",
    );
    expect(stored.steps.find((step) => step.stage === "editing")).toMatchObject({ status: "complete", attempt: 1 });
  });

  test("a followed job is not shown on another episode the creator opens meanwhile", async () => {
    const bridge = productionBridge().reply("preflight_runpod_render", preflightReply());
    let shown: { episodeId: string | undefined; job: RunpodJob | null } | undefined;
    bridge.replyOnce("poll_runpod_render", runpodJob({ status: "uploading" }));
    bridge.replyOnce("poll_runpod_render", async () => {
      await h.workspace.openEpisode("episode-2");
      return runpodJob();
    });
    bridge.replyOnce("poll_runpod_render", () => {
      const state = h.workspace.getState();
      shown = { episodeId: state.currentEpisode?.id, job: state.cloudJob };
      return completedJob();
    });
    const h = await openProducer(publishingSeries(), [episodeAtEditing(), newEpisode({ id: "episode-2", title: "The Calm" })], {
      bridge,
      cloud: { enabledByDefault: true },
    });
    await h.workspace.runProduction();
    // The Calm has no cloud job: its panel must not offer to cancel or resume episode 1's render.
    expect(shown).toEqual({ episodeId: "episode-2", job: null });
    expect(h.storedEpisode()).toMatchObject({ currentStage: "quality-control", finalVideoPath: "/data/cloud/episode-final-cut.mp4" });
  });

  test.each([
    ["used up", 0, { fail: "Cloud Render cannot start because the episode has no remaining approved budget." }, undefined],
    ["lowered below the job's cap", 20, { cloud: "NVIDIA RTX A5000 cloud render completed, local SHA-256/FFprobe validation passed, and Pod termination was verified." }, 20],
  ] as const)("Maximum spend %s during the preflight is what the start may spend", async (_case, approved, outcome, startCap) => {
    const bridge = productionBridge().reply(DIALOG_COMMANDS.message, "Create Pod");
    bridge.reply("preflight_runpod_render", async () => {
      const shown = h.workspace.getState().currentEpisode!;
      await h.workspace.saveEpisode({ ...shown, approvedBudgetCents: approved });
      return preflightReply();
    });
    bridge.rejectOnce("poll_runpod_render", NO_JOB).replyOnce("start_runpod_render", runpodJob()).replyOnce("poll_runpod_render", completedJob());
    const h = await openProducer(publishingSeries(), [episodeAtEditing()], { bridge, cloud: { enabledByDefault: true } });
    await h.workspace.runProduction();
    const editing = h.storedEpisode().steps.find((step) => step.stage === "editing")!;
    expect(editing.status === "failed" ? { fail: editing.message } : { cloud: editing.message }).toEqual(outcome);
    expect(h.bridge.callsOf("preflight_runpod_render")[0]!.args.request).toMatchObject({ costCapCents: 50 });
    expect(h.bridge.callsOf("start_runpod_render").map((call) => (call.args.input as { request: { costCapCents: number } }).request.costCapCents)).toEqual(
      startCap === undefined ? [] : [startCap],
    );
  });

  test("unready capacity with fallback on renders locally with the capacity notice", async () => {
    const { h } = await runCloudCase({ preflight: { ready: false, safeToFallback: true } }, true);
    expect(h.notices).toContain(
      "Runpod confirmed that cloud capacity is unavailable and that no Pod/job exists. Using the explicitly allowed local FFmpeg fallback.",
    );
  });
});

describe("a cloud job left running by a failed poll", () => {
  const DISK_FULL = "Could not load Runpod receipt: disk full";

  /** Editing started a cloud job, then a poll failed: the job renders on natively and the page holds it. */
  async function jobLeftRunning() {
    const bridge = productionBridge().reply("preflight_runpod_render", preflightReply()).reply(DIALOG_COMMANDS.message, "Create Pod");
    bridge.rejectOnce("poll_runpod_render", NO_JOB).replyOnce("start_runpod_render", runpodJob({ status: "starting" })).rejectOnce("poll_runpod_render", DISK_FULL);
    const h = await openProducer(publishingSeries(), [episodeAtEditing()], { bridge, cloud: { enabledByDefault: true } });
    await h.workspace.runProduction();
    expect(h.storedEpisode()).toMatchObject({ status: "failed", currentStage: "editing", lastError: DISK_FULL });
    expect(h.workspace.getState().cloudJob).toMatchObject({ jobId: "job-1", status: "starting" });
    h.clear();
    return h;
  }

  test("with cloud rendering switched off, Resume follows the job to its end and records its cost once before a local edit", async () => {
    const h = await jobLeftRunning();
    h.storage.setItem(CLOUD_RENDER_PREFERENCES_KEY, JSON.stringify({ enabledByDefault: false }));
    h.bridge.replyOnce("poll_runpod_render", runpodJob()).replyOnce("poll_runpod_render", completedJob({ estimatedAccruedCostCents: 30 }));
    h.bridge.rejectOnce("render_episode_edit", "FFmpeg exited with status 1");

    await h.workspace.runProduction();
    // No local edit while the Pod may run: the edit starts only after the job ended.
    expect(h.commands()).toEqual(["poll_runpod_render", "poll_runpod_render", "render_episode_edit"]);
    expect(h.sleeps).toEqual([5000]);
    expect(h.storedEpisode()).toMatchObject({ status: "failed", actualCostCents: 30, cloudCostReceipts: [{ jobId: "job-1", estimatedAccruedCostCents: 30 }] });

    h.clear();
    await h.workspace.runProduction();
    expect(h.commands()).toEqual(["render_episode_edit"]);
    expect(h.storedEpisode()).toMatchObject({
      status: "paused",
      currentStage: "quality-control",
      finalVideoPath: FINAL_CUT,
      actualCostCents: 30,
      cloudCostReceipts: [{ jobId: "job-1", estimatedAccruedCostCents: 30 }],
    });
  });

  test("with Maximum spend lowered to the recorded spend, Resume still follows the job and records its cost before refusing a new one", async () => {
    const h = await jobLeftRunning();
    await h.workspace.saveEpisode({ ...h.workspace.getState().currentEpisode!, approvedBudgetCents: 0, estimatedCostCents: 0 });
    h.bridge.replyOnce("poll_runpod_render", completedJob({ estimatedAccruedCostCents: 30 }));
    h.clear();
    await h.workspace.runProduction();
    expect(h.commands()).toEqual(["poll_runpod_render"]);
    expect(h.storedEpisode()).toMatchObject({
      status: "failed",
      lastError: "Cloud Render cannot start because the episode has no remaining approved budget.",
      actualCostCents: 30,
    });
  });

  test.each<[string, Array<RunpodJob | string>, string[], number]>([
    ["still rendering: it is followed to its end first", [runpodJob(), completedJob({ estimatedAccruedCostCents: 30 })], ["poll_runpod_render", "poll_runpod_render", "render_episode_edit"], 30],
    ["its receipt gone: nothing is left to follow", [NO_JOB], ["poll_runpod_render", "render_episode_edit"], 0],
  ])("a job the reconciliation showed on opening, %s", async (_case, polls, commands, cost) => {
    const bridge = productionBridge().reply("reconcile_runpod_jobs", [runpodJob({ status: "uploading" })]);
    for (const answer of polls) {
      if (typeof answer === "string") bridge.rejectOnce("poll_runpod_render", answer);
      else bridge.replyOnce("poll_runpod_render", answer);
    }
    const h = await openProducer(publishingSeries(), [episodeAtEditing()], { bridge });
    await h.workspace.runProduction();
    expect(h.commands()).toEqual(commands);
    expect(h.storedEpisode()).toMatchObject({ currentStage: "quality-control", finalVideoPath: FINAL_CUT, actualCostCents: cost });
  });

  test("a cancel the creator asks for while the job is followed ends the checkpoint without a local edit", async () => {
    const h = await jobLeftRunning();
    h.storage.setItem(CLOUD_RENDER_PREFERENCES_KEY, JSON.stringify({ enabledByDefault: false }));
    h.bridge.reply("cancel_runpod_render", runpodJob({ status: "cancel_requested" }));
    h.bridge.replyOnce("poll_runpod_render", async () => {
      await h.workspace.cancelCloudRender();
      return runpodJob({ status: "cancel_requested" });
    });
    h.bridge.replyOnce("poll_runpod_render", runpodJob({ status: "cancelled", terminationVerified: true, estimatedAccruedCostCents: 8 }));
    await h.workspace.runProduction();
    expect(h.commands()).toEqual(["poll_runpod_render", "cancel_runpod_render", "poll_runpod_render"]);
    expect(h.storedEpisode()).toMatchObject({
      status: "failed",
      lastError: "Cloud Render was cancelled and Pod termination was verified. No fallback was started.",
      actualCostCents: 8,
    });
  });
});

describe("cancelCloudRender", () => {
  async function withJob() {
    const bridge = productionBridge().reply("reconcile_runpod_jobs", [
      completedJob({ jobId: "old", episodeId: "episode-1" }),
      runpodJob({ jobId: "other", episodeId: "episode-9" }),
      runpodJob(),
    ]);
    const h = await openProducer(publishingSeries(), [episodeAtEditing()], { bridge });
    expect(h.workspace.getState().cloudJob).toEqual(runpodJob());
    return h;
  }

  test.each([
    [true, "Cloud Render cancelled. Runpod confirmed that the Pod was terminated."],
    [false, "Cancellation requested. Billing may continue until Runpod confirms Pod termination; Quorvane is still checking."],
  ])("termination verified %s", async (verified, notice) => {
    const h = await withJob();
    const reply = runpodJob({ status: verified ? "cancelled" : "cancel_requested", terminationVerified: verified });
    h.bridge.reply("cancel_runpod_render", reply);
    await h.workspace.cancelCloudRender();
    expect(h.bridge.callsOf("cancel_runpod_render")[0]!.args).toEqual({ key: { episodeId: "episode-1", sourceFingerprint: "a".repeat(64) } });
    expect(h.workspace.getState()).toMatchObject({ cloudJob: reply, notice });
  });

  test("a rejected cancel keeps the job and says so", async () => {
    const h = await withJob();
    h.bridge.reject("cancel_runpod_render", "Refusing to delete invalid Runpod Pod id");
    await h.workspace.cancelCloudRender();
    expect(h.workspace.getState()).toMatchObject({
      cloudJob: runpodJob(),
      notice: "Could not confirm cloud cancellation: Refusing to delete invalid Runpod Pod id. Quorvane will keep the saved job available for reconciliation.",
    });
  });

  test("without a cloud job nothing is called", async () => {
    const h = await openProducer(publishingSeries(), [episodeAtEditing()]);
    await h.workspace.cancelCloudRender();
    expect(h.bridge.calls).toEqual([]);
  });
});
