// The pages' own records. Every object lists its fields in stored order: a parsed record is
// written back with its keys in this order and without the keys it does not declare.
import { z } from "../zod-setup";
import {
  aspectRatios,
  blendModes,
  cameraMotions,
  colorSpaces,
  episodeStages,
  episodeStatuses,
  executionModes,
  FINAL_VIDEO_POLICY,
  layerKinds,
  projectStages,
  referenceViews,
  sceneStatuses,
  scriptSectionKinds,
  stepStatuses,
  videoFormats,
  voiceIds,
  youtubePrivacies,
} from "./enums";

const wholeNumber = () => z.number().int();

/** Text whose length limits count UTF-16 code units of the untrimmed text (zod's own count code points). */
function text(limits: { min?: number; max?: number }) {
  const { min, max } = limits;
  return z.string().check((ctx) => {
    const units = ctx.value.length;
    if (min !== undefined && units < min) {
      ctx.issues.push({ origin: "string", code: "too_small", minimum: min, inclusive: true, input: ctx.value, continue: true });
    }
    if (max !== undefined && units > max) {
      ctx.issues.push({ origin: "string", code: "too_big", maximum: max, inclusive: true, input: ctx.value, continue: true });
    }
  });
}
const nonEmptyText = () => text({ min: 1 });
const textList = () => z.array(z.string());
const nonEmptyTextList = () => z.array(nonEmptyText()).default(() => []);

const leapDay = String.raw`(?:\d\d(?:0[48]|[2468][048]|[13579][26])|(?:[02468][048]|[13579][26])00)-02-29`;
const ordinaryDay = String.raw`\d{4}-(?:(?:0[13578]|1[02])-(?:0[1-9]|[12]\d|3[01])|(?:0[469]|11)-(?:0[1-9]|[12]\d|30)|02-(?:0[1-9]|1\d|2[0-8]))`;
const clockTime = String.raw`(?:[01]\d|2[0-3]):[0-5]\d(?::[0-5]\d(?:\.\d+)?)?`;
/** UTC date-time: calendar-checked date, `T`, hours and minutes with optional seconds and fraction, `Z`. */
export const isoDateTimePattern = new RegExp(`^(?:${leapDay}|${ordinaryDay})T${clockTime}Z$`);
const isoDateTime = () => z.stringFormat("datetime", isoDateTimePattern);

export const dimensionsSchema = z.object({
  width: wholeNumber().positive(),
  height: wholeNumber().positive(),
});

export const costEstimateSchema = z
  .object({
    currency: z.literal("USD").default("USD"),
    estimatedCents: wholeNumber().min(0),
    minimumCents: wholeNumber().min(0).optional(),
    maximumCents: wholeNumber().min(0).optional(),
    assumptions: nonEmptyTextList(),
  })
  // Runs only when every field has the right kind; a field that merely breaks a limit does not stop it.
  .superRefine((cost, ctx) => {
    if (cost.minimumCents !== undefined && cost.estimatedCents < cost.minimumCents) {
      ctx.addIssue({ code: "custom", path: ["estimatedCents"], message: "Estimated cost must not be below the minimum" });
    }
    if (cost.maximumCents !== undefined && cost.estimatedCents > cost.maximumCents) {
      ctx.addIssue({ code: "custom", path: ["estimatedCents"], message: "Estimated cost must not exceed the maximum" });
    }
  });

export const provenanceSchema = z.object({
  provider: nonEmptyText(),
  model: nonEmptyText(),
  requestId: nonEmptyText(),
  executionMode: z.enum(executionModes),
  generatedAt: isoDateTime(),
  prompt: z.string(),
  negativePrompt: z.string().optional(),
  seed: wholeNumber().optional(),
  sourceAssetIds: nonEmptyTextList(),
  parameters: z.record(z.string(), z.union([z.string(), z.number(), z.boolean()])),
  cost: costEstimateSchema.optional(),
});

export const layerTransformSchema = z.object({
  x: z.number().default(0),
  y: z.number().default(0),
  scaleX: z.number().positive().default(1),
  scaleY: z.number().positive().default(1),
  rotationDegrees: z.number().default(0),
});

export const layerSchema = z.object({
  id: nonEmptyText(),
  name: nonEmptyText(),
  kind: z.enum(layerKinds),
  uri: nonEmptyText(),
  mimeType: nonEmptyText(),
  dimensions: dimensionsSchema,
  zIndex: wholeNumber(),
  opacity: z.number().min(0).max(1).default(1),
  blendMode: z.enum(blendModes).default("normal"),
  hasAlpha: z.boolean().default(false),
  transform: layerTransformSchema.default(() => ({ x: 0, y: 0, scaleX: 1, scaleY: 1, rotationDegrees: 0 })),
  provenance: provenanceSchema.optional(),
});

export const layeredAssetSchema = z.object({
  id: nonEmptyText(),
  canvas: dimensionsSchema,
  colorSpace: z.enum(colorSpaces).default("srgb"),
  layers: z.array(layerSchema).min(1),
  flattenedPreviewUri: nonEmptyText().optional(),
});

export const characterReferenceSchema = z.object({
  id: nonEmptyText(),
  assetId: nonEmptyText(),
  view: z.enum(referenceViews),
  expression: z.string().optional(),
  pose: z.string().optional(),
  weight: z.number().min(0).max(1).default(1),
  approved: z.boolean().default(false),
});

export const characterReferencePackSchema = z.object({
  id: nonEmptyText(),
  characterId: nonEmptyText(),
  version: wholeNumber().positive(),
  references: z.array(characterReferenceSchema).min(1),
  identityPrompt: nonEmptyText(),
  negativePrompt: z.string().default(""),
  lockedTraits: nonEmptyTextList(),
  palette: nonEmptyTextList(),
  createdAt: isoDateTime(),
});

export const renderDraftSceneSchema = z.object({
  id: nonEmptyText(),
  sourcePath: nonEmptyText(),
  durationSeconds: wholeNumber().min(1).max(600),
  motion: z.enum(cameraMotions).default("push_in"),
});

export const renderDraftSchema = z.object({
  scenes: z.array(renderDraftSceneSchema).max(100).default(() => []),
  audioPath: nonEmptyText().optional(),
});

export const sceneSchema = z.object({
  id: z.string(),
  order: wholeNumber().min(0),
  narration: z.string(),
  durationSeconds: z.number().positive(),
  visualPurpose: z.string(),
  characterAction: z.string(),
  expression: z.string(),
  pose: z.string(),
  background: z.string(),
  props: textList(),
  cameraFraming: z.string(),
  cameraMovement: z.string(),
  artDirection: z.string(),
  imagePrompt: z.string(),
  animationPrompt: z.string(),
  negativePrompt: z.string(),
  transition: z.string(),
  soundEffect: z.string().optional(),
  musicCue: z.string().optional(),
  captionEmphasis: textList(),
  status: z.enum(sceneStatuses),
  costEstimateCents: z.number().min(0),
  selectedAssetId: z.string().optional(),
  locked: z.boolean().default(false),
});

export const scriptSectionSchema = z.object({
  id: nonEmptyText(),
  kind: z.enum(scriptSectionKinds),
  title: z.string(),
  content: z.string(),
  locked: z.boolean().default(false),
  version: wholeNumber().positive().default(1),
});

export const characterSchema = z.object({
  id: z.string(),
  name: nonEmptyText(),
  role: z.string(),
  bodyProportions: z.string(),
  headStyle: z.string(),
  lineThickness: z.string(),
  face: z.string(),
  eyes: z.string(),
  mouth: z.string(),
  hair: z.string(),
  clothing: z.string(),
  accessories: textList(),
  palette: textList(),
  personality: z.string(),
  voiceId: z.enum(voiceIds).default("cedar"),
  gestureStyle: z.string(),
  negativePrompts: textList(),
  brandRestrictions: textList(),
  locked: z.boolean(),
  canonicalPrompt: z.string().optional(),
  referenceImagePaths: nonEmptyTextList(),
});

export const projectSchema = z.object({
  schemaVersion: z.literal(1),
  id: z.string(),
  name: nonEmptyText(),
  channel: z.string(),
  topic: z.string(),
  audience: z.string(),
  goal: z.string(),
  tone: z.string(),
  targetDurationSeconds: z.number().positive(),
  format: z.enum(videoFormats),
  aspectRatio: z.enum(aspectRatios),
  resolution: z.string(),
  frameRate: z.number().positive(),
  visualStyle: z.string(),
  characterId: z.string().optional(),
  voiceId: z.string().optional(),
  outputLocation: z.string(),
  currentStage: z.enum(projectStages),
  script: z.array(scriptSectionSchema),
  characters: z.array(characterSchema),
  scenes: z.array(sceneSchema),
  characterReferencePacks: z.array(characterReferencePackSchema).optional(),
  layeredAssets: z.array(layeredAssetSchema).optional(),
  renderDraft: renderDraftSchema.optional(),
  updatedAt: z.string(),
});

export const seriesYouTubeSettingsSchema = z.object({
  channelId: z.string().default(""),
  playlistId: z.string().default(""),
  privacy: z.enum(youtubePrivacies).default("unlisted"),
  autoUpload: z.boolean().default(false),
  madeForKids: z.boolean().optional(),
  requirePublicConfirmation: z.boolean().default(true),
});

export const seriesSchema = z.object({
  schemaVersion: z.literal(1),
  id: nonEmptyText(),
  title: text({ min: 1, max: 200 }),
  premise: text({ max: 12_000 }).default(""),
  audience: text({ max: 500 }).default("General audience"),
  tone: text({ max: 500 }).default("Warm, clear, and cinematic"),
  visualStyle: text({ max: 2_000 }).default("Editorial ink stick-figure animation"),
  format: z.enum(videoFormats).default("long-form"),
  aspectRatio: z.enum(aspectRatios).default("16:9"),
  characters: z.array(characterSchema).default(() => []),
  youtube: seriesYouTubeSettingsSchema.default(() => ({
    channelId: "",
    playlistId: "",
    privacy: "unlisted" as const,
    autoUpload: false,
    requirePublicConfirmation: true,
  })),
  createdAt: z.string(),
  updatedAt: z.string(),
});

export const episodeStepSchema = z.object({
  stage: z.enum(episodeStages),
  status: z.enum(stepStatuses),
  attempt: wholeNumber().min(0).default(0),
  message: z.string().default(""),
  startedAt: z.string().optional(),
  completedAt: z.string().optional(),
});

export const clarificationSchema = z.object({
  id: nonEmptyText(),
  question: nonEmptyText(),
  answer: z.string().default(""),
  required: z.boolean().default(true),
});

export const cloudCostReceiptSchema = z.object({
  jobId: nonEmptyText(),
  estimatedAccruedCostCents: wholeNumber().min(0),
});

export const episodeSchema = z.object({
  schemaVersion: z.literal(1),
  id: nonEmptyText(),
  seriesId: nonEmptyText(),
  title: text({ min: 1, max: 200 }),
  idea: text({ min: 12, max: 12_000 }),
  targetDurationSeconds: wholeNumber().min(15).max(3_600),
  status: z.enum(episodeStatuses).default("draft"),
  currentStage: z.enum(episodeStages).default("idea"),
  clarification: z.array(clarificationSchema).default(() => []),
  approvedBudgetCents: wholeNumber().min(0).default(0),
  estimatedCostCents: wholeNumber().min(0).default(0),
  actualCostCents: wholeNumber().min(0).default(0),
  cloudCostReceipts: z.array(cloudCostReceiptSchema).default(() => []),
  autoAdvance: z.boolean().default(true),
  project: projectSchema,
  steps: z.array(episodeStepSchema).default(() => []),
  finalVideoPath: z.string().optional(),
  finalVideoPolicy: z.literal(FINAL_VIDEO_POLICY).optional(),
  thumbnailPath: z.string().optional(),
  youtubeVideoId: z.string().optional(),
  youtubeUrl: z.url().optional(),
  lastError: z.string().optional(),
  createdAt: z.string(),
  updatedAt: z.string(),
});

export type Dimensions = z.output<typeof dimensionsSchema>;
export type CostEstimate = z.output<typeof costEstimateSchema>;
export type Provenance = z.output<typeof provenanceSchema>;
export type LayerTransform = z.output<typeof layerTransformSchema>;
export type Layer = z.output<typeof layerSchema>;
export type LayeredAsset = z.output<typeof layeredAssetSchema>;
export type CharacterReference = z.output<typeof characterReferenceSchema>;
export type CharacterReferencePack = z.output<typeof characterReferencePackSchema>;
export type RenderDraftScene = z.output<typeof renderDraftSceneSchema>;
export type RenderDraft = z.output<typeof renderDraftSchema>;
export type Scene = z.output<typeof sceneSchema>;
export type ScriptSection = z.output<typeof scriptSectionSchema>;
export type Character = z.output<typeof characterSchema>;
export type Project = z.output<typeof projectSchema>;
export type SeriesYouTubeSettings = z.output<typeof seriesYouTubeSettingsSchema>;
export type Series = z.output<typeof seriesSchema>;
export type EpisodeStep = z.output<typeof episodeStepSchema>;
export type Clarification = z.output<typeof clarificationSchema>;
export type CloudCostReceipt = z.output<typeof cloudCostReceiptSchema>;
export type Episode = z.output<typeof episodeSchema>;
