// The enumerations of the page records, each in its stored order.

export const projectStages = ["idea", "script", "voice", "storyboard", "assets", "edit", "thumbnail", "export"] as const;
export type ProjectStage = (typeof projectStages)[number];

export const episodeStages = [
  "idea",
  "clarifying",
  "planning",
  "characters",
  "assets",
  "voice",
  "editing",
  "quality-control",
  "thumbnail",
  "uploading",
  "complete",
] as const;
export type EpisodeStage = (typeof episodeStages)[number];

export const episodeStatuses = ["draft", "awaiting-input", "ready", "running", "paused", "failed", "complete"] as const;
export type EpisodeStatus = (typeof episodeStatuses)[number];

export const stepStatuses = ["pending", "running", "complete", "failed", "skipped"] as const;
export type StepStatus = (typeof stepStatuses)[number];

export const voiceIds = [
  "alloy",
  "ash",
  "ballad",
  "coral",
  "echo",
  "fable",
  "onyx",
  "nova",
  "sage",
  "shimmer",
  "verse",
  "marin",
  "cedar",
] as const;
export type VoiceId = (typeof voiceIds)[number];

export const videoFormats = ["long-form", "shorts"] as const;
export type VideoFormat = (typeof videoFormats)[number];

export const aspectRatios = ["16:9", "9:16", "1:1"] as const;
export type AspectRatio = (typeof aspectRatios)[number];

export const youtubePrivacies = ["private", "unlisted", "public"] as const;
export type YouTubePrivacy = (typeof youtubePrivacies)[number];

export const sceneStatuses = ["draft", "ready", "generating", "complete", "failed"] as const;
export type SceneStatus = (typeof sceneStatuses)[number];

export const scriptSectionKinds = ["hook", "setup", "main", "transition", "payoff", "cta"] as const;
export type ScriptSectionKind = (typeof scriptSectionKinds)[number];

export const cameraMotions = ["still", "push_in", "pull_out", "pan_left", "pan_right"] as const;
export type CameraMotion = (typeof cameraMotions)[number];

export const referenceViews = ["front", "three-quarter", "side", "back", "expression", "pose", "outfit"] as const;
export type ReferenceView = (typeof referenceViews)[number];

export const colorSpaces = ["srgb", "display-p3", "rec709"] as const;
export type ColorSpace = (typeof colorSpaces)[number];

export const layerKinds = ["background", "character", "prop", "shadow", "effect", "caption"] as const;
export type LayerKind = (typeof layerKinds)[number];

export const blendModes = ["normal", "multiply", "screen", "overlay", "add"] as const;
export type BlendMode = (typeof blendModes)[number];

export const executionModes = ["demo", "live"] as const;
export type ExecutionMode = (typeof executionModes)[number];

/** The final-video colour policy marker: the final cut passed validation under the current policy. */
export const FINAL_VIDEO_POLICY = "jpeg-pc-to-bt709-tv-v1";
