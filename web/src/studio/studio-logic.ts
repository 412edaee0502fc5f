// What the manual studio decides, apart from how it is drawn: its rooms and stages, the review
// gates, the field conversions of its rooms, and the native replies that its rooms read.
import { z } from "../zod-setup";
import type { CameraMotion } from "../records/enums";
import { projectStages } from "../records/enums";
import { newId, nowIso } from "../records/clock";
import type { Project, RenderDraftScene } from "../records/schemas";
import { credentialReply, storyPlanReply } from "../production/production-run";

export const studioRooms = [
  "Dashboard",
  "Projects",
  "Ideas",
  "Story Director",
  "Script",
  "Character",
  "Storyboard",
  "Generate",
  "Quality",
  "Voice",
  "Timeline",
  "Thumbnail",
  "Export",
  "Providers",
  "Usage",
  "Settings",
  "Help",
] as const;
export type StudioRoom = (typeof studioRooms)[number];

/** The rooms that can be chosen before a project is open. */
export const roomsWithoutProject: ReadonlySet<StudioRoom> = new Set(["Projects", "Help"]);

export const stageBarLabels = ["IDEA", "SCRIPT", "VOICE", "STORYBOARD", "ASSETS", "EDIT", "THUMBNAIL", "EXPORT"] as const;

/** True when the stage label at this position is reached by the project's current stage. */
export function stageDone(project: Pick<Project, "currentStage"> | null, position: number): boolean {
  if (project === null) return false;
  return position <= projectStages.indexOf(project.currentStage);
}

/** A room edit: a function of the project as it stands when the edit lands. */
export type ProjectUpdate = (latest: Project) => Project;
export type ChangeProject = (update: ProjectUpdate) => void;

export const reviewChecklist = [
  "Face and hair silhouette match",
  "Wardrobe colors stay in palette",
  "Hands and joints pass anatomy review",
  "Camera motion stays inside safe frame",
  "No flicker, warping, or layer seams",
  "Captions and audio peak safely",
] as const;

export const REQUIRED_REFERENCES = 3;

export interface ReadinessInput {
  referenceCount: number;
  checklist: readonly boolean[];
  shotsLocked: boolean;
}

export interface ExportReadiness {
  met: number;
  total: 4;
  ready: boolean;
}

/** The four review gates; the pose pack is never available in this build. */
export function exportReadiness({ referenceCount, checklist, shotsLocked }: ReadinessInput): ExportReadiness {
  const gates = [
    referenceCount >= REQUIRED_REFERENCES,
    false,
    checklist.length === reviewChecklist.length && checklist.every(Boolean),
    shotsLocked,
  ];
  const met = gates.filter(Boolean).length;
  return { met, total: 4, ready: met === gates.length };
}

/** A default file name from a project's name: ASCII letters, digits, hyphens, underscores and blanks. */
export function proposedFileName(projectName: string, fallback: string, extension: string): string {
  const kept = projectName.replace(/[^A-Za-z0-9_\- ]/g, "").trim();
  return `${kept === "" ? fallback : kept}.${extension}`;
}

/** The acknowledged amount in whole cents (halves upward); NaN when the text is no number. */
export function centsFromDollars(text: string): number {
  if (text.trim() === "") return Number.NaN;
  const dollars = Number(text);
  return Number.isFinite(dollars) ? Math.round(dollars * 100) : Number.NaN;
}

export function acknowledgedCentsValid(cents: number): boolean {
  return Number.isFinite(cents) && cents > 0;
}

/** Cents as dollars with two decimals ("0.00" for a non-number). */
export function dollarsText(cents: number): string {
  return Number.isFinite(cents) ? (cents / 100).toFixed(2) : "0.00";
}

/** The "Seconds" field: empty, zero or not a number becomes 2; the value is kept within 2 to 600. */
export function sceneSecondsFromField(text: string): number {
  const value = Number(text);
  if (text.trim() === "" || !Number.isFinite(value) || value === 0) return 2;
  return Math.min(600, Math.max(2, value));
}

const ADDED_SCENE_MOTIONS: readonly CameraMotion[] = ["push_in", "pan_right", "pull_out", "pan_left"];

/** Export scenes for newly chosen images, their motions taken in turn by position in the list. */
export function appendSceneImages(scenes: readonly RenderDraftScene[], paths: readonly string[]): RenderDraftScene[] {
  return [
    ...scenes,
    ...paths.map((sourcePath, index) => ({
      id: newId(),
      sourcePath,
      durationSeconds: 5,
      motion: ADDED_SCENE_MOTIONS[(scenes.length + index) % ADDED_SCENE_MOTIONS.length]!,
    })),
  ];
}

/** The project with a new render draft; a blank audio path leaves the draft without one. */
export function withRenderDraft(project: Project, scenes: RenderDraftScene[], audioPath: string | undefined): Project {
  const audio = audioPath?.trim() ?? "";
  return { ...project, renderDraft: { scenes, ...(audio !== "" ? { audioPath: audio } : {}) }, updatedAt: nowIso() };
}

/** A generated image appended as the last export scene; the draft's audio path is kept. */
export function withGeneratedScene(project: Project, sourcePath: string): Project {
  const draft = project.renderDraft ?? { scenes: [] };
  const scene: RenderDraftScene = { id: newId(), sourcePath, durationSeconds: 5, motion: "push_in" };
  return { ...project, renderDraft: { ...draft, scenes: [...draft.scenes, scene] }, updatedAt: nowIso() };
}

/** The file name of a path: what follows the last slash or backslash. */
export function pathFileName(path: string): string {
  const parts = path.split(/[\\/]/);
  return parts[parts.length - 1] ?? path;
}

/** Bytes as mebibytes with one decimal. */
export function megabytesText(bytes: number): string {
  return (bytes / 1_048_576).toFixed(1);
}

/** Words per minute of narration behind the script room's runtime hint. */
export function scriptMinutes(words: number): number {
  return words === 0 ? 0 : Math.ceil(words / 145);
}

/** Two-digit position from "01". */
export function twoDigits(position: number): string {
  return String(position).padStart(2, "0");
}

// Native replies that the rooms read (zod at the boundary; unknown keys are dropped).
export { credentialReply };

export const storyPlanResultReply = storyPlanReply.extend({
  requestId: z.string(),
  outputTokens: z.number().nullish(),
  actualCostCents: z.number().nullish(),
});
export type StoryPlanReply = z.output<typeof storyPlanResultReply>;

export const generatedImageReply = z.object({
  outputPath: z.string(),
  previewDataUrl: z.string(),
  width: z.number(),
  height: z.number(),
  provenance: z.object({
    provider: z.string(),
    model: z.string(),
    requestId: z.string(),
    generatedAt: z.string(),
    authorizedMaximumCents: z.number(),
    actualCostCents: z.number().nullish(),
  }),
});
export type GeneratedImageReply = z.output<typeof generatedImageReply>;

export const renderExportReply = z.object({ outputPath: z.string(), bytesWritten: z.number() });
