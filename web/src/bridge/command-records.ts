// The argument and reply records of the native commands that the page builders fill or read.
import { z } from "../zod-setup";
import type { AspectRatio, CameraMotion, ScriptSectionKind, VoiceId } from "../records/enums";

export type StoryModelMode = "quality" | "balanced";

/** One series character as the story director is told about it. */
export interface StoryExistingCharacter {
  name: string;
  role: string;
  appearance: string;
  personality: string;
  locked: boolean;
}

/** The argument `request` of generate_story_plan. */
export interface StoryDirectorRequest {
  creativeBrief: string;
  audience: string;
  tone: string;
  aspectRatio: AspectRatio | string;
  targetDurationSeconds: number;
  modelMode: StoryModelMode | string;
  costAcknowledged: boolean;
  seriesContext?: string;
  existingCharacters?: StoryExistingCharacter[];
}

export interface StoryCharacter {
  name: string;
  role: string;
  appearance: string;
  personality: string;
  clothing: string;
  palette: string[];
  canonicalPrompt: string;
}

export interface StoryScriptSection {
  kind: ScriptSectionKind;
  title: string;
  content: string;
}

export interface StoryScene {
  order: number;
  title: string;
  narration: string;
  durationSeconds: number;
  visualPurpose: string;
  characterAction: string;
  expression: string;
  pose: string;
  background: string;
  props: string[];
  cameraFraming: string;
  cameraMotion: CameraMotion;
  artDirection: string;
  imagePrompt: string;
  animationPrompt: string;
  negativePrompt: string;
  transition: string;
  soundEffect: string;
  musicCue: string;
  captionEmphasis: string[];
}

export interface StoryPlan {
  title: string;
  premise: string;
  audience: string;
  tone: string;
  goal: string;
  visualStyle: string;
  continuityNotes: string[];
  characters: StoryCharacter[];
  script: StoryScriptSection[];
  scenes: StoryScene[];
}

/** The reply of generate_story_plan. */
export interface StoryPlanResult {
  plan: StoryPlan;
  provider: string;
  model: string;
  requestId: string;
  generatedAt: string;
  inputTokens: number | null;
  outputTokens: number | null;
  actualCostCents: number | null;
}

export type OpenAIImageSize = "1024x1024" | "1536x1024" | "1024x1536";

/** The argument `request` of generate_openai_image. */
export interface OpenAIImageGenerationRequest {
  prompt: string;
  negativePrompt?: string;
  outputPath: string;
  size: OpenAIImageSize;
  transparentBackground: boolean;
  overwrite: boolean;
  spendApproved: boolean;
  authorizedMaximumCents: number;
}

export type RenderPresetId = "delivery1080p24" | "delivery1080p30" | "master4k24" | "master4k30" | "vertical1080p30";

export interface RenderSceneInput {
  sourcePath: string;
  durationSeconds: number;
  motion: CameraMotion;
}

export interface ProjectExportMetadata {
  projectId: string;
  projectTitle: string;
  description?: string;
}

/** The argument `request` of render_export. */
export interface RenderExportRequest {
  scenes: RenderSceneInput[];
  audioPath?: string;
  outputPath: string;
  preset: RenderPresetId;
  project: ProjectExportMetadata;
  ffmpegPath?: string;
  overwrite: boolean;
}

/** The argument `request` of validate_episode_render. */
export interface RenderValidationRequest {
  outputPath: string;
  preset: RenderPresetId;
  ffmpegPath?: string;
}

/** One passage of the narration sent to generate_openai_voice. */
export interface VoiceSegment {
  text: string;
  voice: VoiceId;
}

/** One scene of a cloud render, as the cloud worker takes it. */
export interface RunpodRenderScene {
  path: string;
  durationSeconds: number;
  cameraMotion: CameraMotion;
}

/** The argument `request` of preflight_runpod_render (and inside `input` of start_runpod_render). */
export interface RunpodRenderRequest {
  episodeId: string;
  scenes: RunpodRenderScene[];
  audioPath?: string;
  ffmpegPath?: string;
  preset: RenderPresetId;
  maxHourlyRateCents: number;
  costCapCents: number;
  allowPremiumFallback: boolean;
}

/** The argument `input` of start_runpod_render. */
export interface StartRequest {
  request: RunpodRenderRequest;
  costAcknowledged: boolean;
}

/** The argument `key` of poll_runpod_render and cancel_runpod_render. */
export interface RunpodJobKey {
  episodeId: string;
  sourceFingerprint: string;
}

export const runpodJobStatuses = [
  "preflighting",
  "waiting_capacity",
  "starting",
  "uploading",
  "rendering",
  "downloading",
  "completed",
  "failed",
  "cancelled",
  "cancel_requested",
] as const;
export type RunpodJobStatus = (typeof runpodJobStatuses)[number];

// Optional reply fields may come as null or be absent; both read as absent.
function withoutNulls(value: unknown): unknown {
  if (value === null || typeof value !== "object" || Array.isArray(value)) return value;
  return Object.fromEntries(Object.entries(value).filter(([, field]) => field !== null));
}

/** The reply of preflight_runpod_render (the fields the pages read). */
export const runpodPreflightResultSchema = z.preprocess(withoutNulls, z.object({
  ready: z.boolean(),
  balanceUsd: z.number().optional(),
  estimatedMaximumCents: z.number(),
  sourceFingerprint: z.string(),
  jobId: z.string(),
  message: z.string(),
  gpuLadder: z.array(z.string()),
  safeToFallback: z.boolean(),
  retimed: z.boolean(),
  retimingMessage: z.string().optional(),
}));
export type RunpodPreflightResult = z.output<typeof runpodPreflightResultSchema>;

/** A cloud render job as the pages see it: the reply of start, poll and cancel, and each job of reconcile. */
export const runpodJobSchema = z.preprocess(withoutNulls, z.object({
  jobId: z.string(),
  episodeId: z.string(),
  sourceFingerprint: z.string(),
  status: z.enum(runpodJobStatuses),
  progressMessage: z.string(),
  progressPercent: z.number(),
  gpuType: z.string().optional(),
  fps: z.number().optional(),
  hourlyRateCents: z.number().optional(),
  estimatedAccruedCostCents: z.number().optional(),
  retimingMessage: z.string().optional(),
  outputPath: z.string().optional(),
  outputSha256: z.string().optional(),
  terminationVerified: z.boolean(),
  lastError: z.string().optional(),
}));
export type RunpodJob = z.output<typeof runpodJobSchema>;
