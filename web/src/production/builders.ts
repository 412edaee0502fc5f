// The builders of new records and of the paid or heavy command requests. Pure: they read their
// arguments, the clock and the UUID source, and return a new value or throw a PageError.
import { newId, nowIso } from "../records/clock";
import { PageError } from "../records/errors";
import { episodeStages, type EpisodeStage } from "../records/enums";
import { checkEpisode, checkSeries } from "../records/record-problems";
import type { Character, Episode, Project, RenderDraftScene, Scene, ScriptSection, Series } from "../records/schemas";
import type {
  OpenAIImageGenerationRequest,
  OpenAIImageSize,
  RenderExportRequest,
  StoryDirectorRequest,
  StoryPlan,
} from "../bridge/command-records";
import { estimateEpisodeCost } from "./cost-estimate";

/** The eleven episode stages in checkpoint order. */
export const episodeStageOrder: readonly EpisodeStage[] = episodeStages;

export interface ImageSizeOption {
  value: OpenAIImageSize;
  label: string;
  detail: string;
}

export const imageSizeOptions: readonly ImageSizeOption[] = [
  { value: "1024x1024", label: "Square", detail: "1024 × 1024" },
  { value: "1536x1024", label: "Landscape", detail: "1536 × 1024" },
  { value: "1024x1536", label: "Portrait", detail: "1024 × 1536" },
];

export const UNTITLED_EPISODE = "Untitled episode";
const SAMPLE_VISUAL_STYLE = "Editorial ink with lime accents";
const CHARACTER_NEGATIVE_PROMPTS = ["different character", "wardrobe change", "logo", "watermark", "text"];

export function createSampleProject(id: string = newId()): Project {
  return {
    schemaVersion: 1,
    id,
    name: "The Brave Little Line",
    channel: "Sample channel",
    topic: "Courage in small moments",
    audience: "Curious adults",
    goal: "Tell a warm 60-second story",
    tone: "Warm and witty",
    targetDurationSeconds: 60,
    format: "shorts",
    aspectRatio: "9:16",
    resolution: "1080x1920",
    frameRate: 30,
    visualStyle: SAMPLE_VISUAL_STYLE,
    outputLocation: "",
    currentStage: "idea",
    script: [],
    characters: [],
    scenes: [],
    updatedAt: nowIso(),
  };
}

function emptySection(kind: ScriptSection["kind"], title: string): ScriptSection {
  return { id: newId(), kind, title, content: "", locked: false, version: 1 };
}

/** A new Manual Studio project; also the base of every episode's project. Not validated here. */
export function createProject(name: string): Project {
  const trimmed = name.trim();
  if (trimmed === "") throw new PageError("Enter a project name.");
  const sample = createSampleProject(newId());
  return {
    schemaVersion: 1,
    id: sample.id,
    name: trimmed,
    channel: "",
    topic: "",
    audience: "",
    goal: "",
    tone: "",
    targetDurationSeconds: sample.targetDurationSeconds,
    format: "long-form",
    aspectRatio: "16:9",
    resolution: "1920x1080",
    frameRate: sample.frameRate,
    visualStyle: sample.visualStyle,
    outputLocation: "",
    currentStage: "script",
    script: [emptySection("hook", "Hook"), emptySection("setup", "Setup"), emptySection("payoff", "Payoff")],
    characters: [],
    scenes: [],
    renderDraft: { scenes: [] },
    updatedAt: nowIso(),
  };
}

export function createSeries(name: string): Series {
  const title = name.trim();
  if (title === "") throw new PageError("Enter a series name.");
  const now = nowIso();
  return checkSeries({
    schemaVersion: 1,
    id: newId(),
    title,
    premise: "",
    audience: "General audience",
    tone: "Warm, clear, and cinematic",
    visualStyle: "Editorial ink stick-figure animation",
    format: "long-form",
    aspectRatio: "16:9",
    characters: [],
    youtube: {},
    createdAt: now,
    updatedAt: now,
  });
}

export const EPISODE_IDEA_TOO_SHORT = "Describe the episode idea in at least 12 characters.";

export function createEpisode(series: Series, idea: string, targetDurationSeconds: number): Episode {
  const trimmedIdea = idea.trim();
  if (trimmedIdea.length < 12) throw new PageError(EPISODE_IDEA_TOO_SHORT);
  const estimate = estimateEpisodeCost(targetDurationSeconds);
  const base = createProject(UNTITLED_EPISODE);
  const project: Project = {
    ...base,
    topic: trimmedIdea,
    audience: series.audience,
    tone: series.tone,
    targetDurationSeconds,
    format: series.format,
    aspectRatio: series.aspectRatio,
    resolution: series.aspectRatio === "9:16" ? "1080x1920" : "1920x1080",
    visualStyle: series.visualStyle,
    characters: structuredClone(series.characters),
  };
  const now = nowIso();
  return checkEpisode({
    schemaVersion: 1,
    id: newId(),
    seriesId: series.id,
    title: UNTITLED_EPISODE,
    idea: trimmedIdea,
    targetDurationSeconds,
    status: "ready",
    currentStage: "idea",
    clarification: [],
    approvedBudgetCents: estimate.recommendedCapCents,
    estimatedCostCents: estimate.expectedCents,
    actualCostCents: 0,
    cloudCostReceipts: [],
    autoAdvance: true,
    project,
    steps: episodeStageOrder.map((stage) => ({ stage, status: "pending", attempt: 0, message: "" })),
    createdAt: now,
    updatedAt: now,
  });
}

export function createCharacter(name: string): Character {
  const trimmed = name.trim();
  if (trimmed === "") throw new PageError("Enter a character name.");
  return {
    id: newId(),
    name: trimmed,
    role: "Recurring character",
    bodyProportions: "Simple readable stick-figure proportions",
    headStyle: "Circular ink outline",
    lineThickness: "Consistent medium ink line",
    face: "Minimal expressive features",
    eyes: "Simple black ink eyes",
    mouth: "Minimal expressive mouth",
    hair: "",
    clothing: "",
    accessories: [],
    palette: ["#111827", "#c9ff36"],
    personality: "",
    voiceId: "cedar",
    gestureStyle: "Clear silhouette and expressive poses",
    negativePrompts: [...CHARACTER_NEGATIVE_PROMPTS],
    brandRestrictions: [],
    locked: false,
    canonicalPrompt: "",
    referenceImagePaths: [],
  };
}

/** Two characters are the same character when these forms are equal. */
export function normalizeCharacterName(name: string): string {
  return name.trim().toLocaleLowerCase();
}

export function buildStoryRequest(fields: StoryDirectorRequest): StoryDirectorRequest {
  const creativeBrief = fields.creativeBrief.trim();
  const audience = fields.audience.trim();
  const tone = fields.tone.trim();
  if (creativeBrief.length < 12 || creativeBrief.length > 32_000) {
    throw new PageError("Write a creative brief between 12 and 32,000 characters.");
  }
  if (audience === "" || tone === "") throw new PageError("Audience and tone are required.");
  const duration = fields.targetDurationSeconds;
  if (!Number.isInteger(duration) || duration < 15 || duration > 900) {
    throw new PageError("Target duration must be between 15 and 900 seconds.");
  }
  if (fields.costAcknowledged !== true) throw new PageError("Acknowledge that OpenAI will bill this story request.");
  return { ...fields, creativeBrief, audience, tone };
}

/**
 * Merges a returned story plan into a project without losing what the creator locked: locked
 * sections stand in for plan sections of their kind, locked scenes and characters come first.
 */
export function mergeStoryPlan(project: Project, plan: StoryPlan): Project {
  const lockedSections = project.script.filter((section) => section.locked);
  const script: ScriptSection[] = plan.script.map(
    (section) =>
      lockedSections.find((locked) => locked.kind === section.kind) ?? {
        id: newId(),
        kind: section.kind,
        title: section.title,
        content: section.content,
        locked: false,
        version: 1,
      },
  );
  for (const locked of lockedSections) {
    if (!script.some((section) => section.id === locked.id)) script.push(locked);
  }

  const planScenes: Scene[] = plan.scenes.map((scene, position) => {
    const built: Scene = {
      id: newId(),
      order: position,
      narration: scene.narration,
      durationSeconds: scene.durationSeconds,
      visualPurpose: scene.visualPurpose,
      characterAction: scene.characterAction,
      expression: scene.expression,
      pose: scene.pose,
      background: scene.background,
      props: [...scene.props],
      cameraFraming: scene.cameraFraming,
      cameraMovement: scene.cameraMotion,
      artDirection: scene.artDirection,
      imagePrompt: scene.imagePrompt,
      animationPrompt: scene.animationPrompt,
      negativePrompt: scene.negativePrompt,
      transition: scene.transition,
      captionEmphasis: [...scene.captionEmphasis],
      status: "draft",
      costEstimateCents: 0,
      locked: false,
    };
    return withOptionalCues(built, scene.soundEffect, scene.musicCue);
  });
  const scenes = [...project.scenes.filter((scene) => scene.locked), ...planScenes].map((scene, order) => ({ ...scene, order }));

  const characters = project.characters.filter((character) => character.locked);
  const seen = new Set(characters.map((character) => normalizeCharacterName(character.name)));
  for (const planned of plan.characters) {
    const key = normalizeCharacterName(planned.name);
    if (key === "" || seen.has(key)) continue;
    seen.add(key);
    characters.push({
      id: newId(),
      name: planned.name,
      role: planned.role,
      bodyProportions: planned.appearance,
      headStyle: "Series-standard readable ink silhouette",
      lineThickness: "Consistent medium ink line",
      face: "Minimal expressive features",
      eyes: "Simple black ink eyes",
      mouth: "Minimal expressive mouth",
      hair: "",
      clothing: planned.clothing,
      accessories: [],
      palette: [...planned.palette],
      personality: planned.personality,
      voiceId: "cedar",
      gestureStyle: "Clear silhouette and expressive poses",
      negativePrompts: [...CHARACTER_NEGATIVE_PROMPTS],
      brandRestrictions: [],
      locked: false,
      canonicalPrompt: planned.canonicalPrompt,
      referenceImagePaths: [],
    });
  }

  return {
    ...project,
    topic: plan.premise,
    audience: plan.audience,
    goal: plan.goal,
    tone: plan.tone,
    targetDurationSeconds: plan.scenes.reduce((total, scene) => total + scene.durationSeconds, 0),
    visualStyle: plan.visualStyle,
    currentStage: "script",
    script,
    characters,
    scenes,
    updatedAt: nowIso(),
  };
}

/** Adds the sound-effect and music cues after `transition`, leaving out empty ones. */
function withOptionalCues(scene: Scene, soundEffect: string, musicCue: string): Scene {
  const { captionEmphasis, status, costEstimateCents, locked, ...head } = scene;
  return {
    ...head,
    ...(soundEffect ? { soundEffect } : {}),
    ...(musicCue ? { musicCue } : {}),
    captionEmphasis,
    status,
    costEstimateCents,
    locked,
  };
}

export interface ImageRequestFields {
  prompt: string;
  outputPath: string;
  size: OpenAIImageSize;
  overwrite: boolean;
  spendApproved: boolean;
  authorizedMaximumCents: number;
}

export function buildImageRequest(fields: ImageRequestFields): OpenAIImageGenerationRequest {
  const prompt = fields.prompt.trim();
  if (prompt === "") throw new PageError("Describe the image you want to create.");
  const outputPath = fields.outputPath.trim();
  if (outputPath === "") throw new PageError("Choose where to save the PNG.");
  // The check applies to the whole cents that are sent: 0.4 would go out as 0.
  const cents = Math.round(fields.authorizedMaximumCents);
  if (fields.spendApproved !== true || !Number.isFinite(cents) || cents <= 0 || cents > 4_294_967_295) {
    throw new PageError("Acknowledge a non-zero cost amount before generating.");
  }
  return {
    prompt,
    outputPath,
    size: fields.size,
    transparentBackground: false,
    overwrite: fields.overwrite,
    spendApproved: true,
    authorizedMaximumCents: cents,
  };
}

export interface ExportRequestFields {
  scenes: readonly Pick<RenderDraftScene, "sourcePath" | "durationSeconds" | "motion">[];
  audioPath?: string | null;
  outputPath: string;
  ffmpegPath?: string | null;
  /** "master" picks the 4K master preset; any other choice the 1080p delivery preset. */
  preset: string;
  project: Pick<Project, "id" | "name" | "goal" | "topic">;
  overwrite: boolean;
}

export function buildExportRequest(fields: ExportRequestFields): RenderExportRequest {
  if (fields.scenes.length === 0) throw new PageError("Add at least one scene image.");
  const audioPath = fields.audioPath?.trim() ?? "";
  const ffmpegPath = fields.ffmpegPath?.trim() ?? "";
  return {
    scenes: fields.scenes.map(({ sourcePath, durationSeconds, motion }) => ({ sourcePath, durationSeconds, motion })),
    ...(audioPath !== "" ? { audioPath } : {}),
    outputPath: fields.outputPath.trim(),
    preset: fields.preset === "master" ? "master4k30" : "delivery1080p30",
    project: {
      projectId: fields.project.id,
      projectTitle: fields.project.name,
      description: fields.project.goal !== "" ? fields.project.goal : fields.project.topic,
    },
    ...(ffmpegPath !== "" ? { ffmpegPath } : {}),
    overwrite: fields.overwrite,
  };
}

/** The words of all script sections: each content trimmed and split at runs of white space. */
export function countScriptWords(project: Pick<Project, "script">): number {
  return project.script.reduce((total, section) => {
    const content = section.content.trim();
    return total + (content === "" ? 0 : content.split(/\s+/).length);
  }, 0);
}
