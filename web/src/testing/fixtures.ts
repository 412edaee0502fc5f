// Small valid records for tests, as plain JSON values in stored key order.
import type { Character, Episode, Project, Scene, Series } from "../records/schemas";
import { episodeStages } from "../records/enums";

export const FIXED_TIME = "2026-03-04T05:06:07.089Z";

export function characterFixture(overrides: Partial<Character> = {}): Character {
  return {
    id: "char-1",
    name: "Maya",
    role: "Lighthouse keeper",
    bodyProportions: "Tall",
    headStyle: "Circle",
    lineThickness: "Medium",
    face: "Calm",
    eyes: "Dots",
    mouth: "Line",
    hair: "",
    clothing: "Coat",
    accessories: [],
    palette: ["#111827"],
    personality: "Patient",
    voiceId: "coral",
    gestureStyle: "Open",
    negativePrompts: [],
    brandRestrictions: [],
    locked: false,
    referenceImagePaths: [],
    ...overrides,
  };
}

export function sceneFixture(overrides: Partial<Scene> = {}): Scene {
  return {
    id: "scene-1",
    order: 0,
    narration: "The light turns.",
    durationSeconds: 6,
    visualPurpose: "Open",
    characterAction: "Walks",
    expression: "Calm",
    pose: "Standing",
    background: "Cliff",
    props: [],
    cameraFraming: "Wide",
    cameraMovement: "push_in",
    artDirection: "Ink",
    imagePrompt: "A stick figure on a cliff at dusk",
    animationPrompt: "",
    negativePrompt: "",
    transition: "cut",
    captionEmphasis: [],
    status: "draft",
    costEstimateCents: 0,
    locked: false,
    ...overrides,
  };
}

export function projectFixture(overrides: Partial<Project> = {}): Project {
  return {
    schemaVersion: 1,
    id: "project-1",
    name: "The Keeper",
    channel: "",
    topic: "A keeper and a storm",
    audience: "Everyone",
    goal: "",
    tone: "Warm",
    targetDurationSeconds: 60,
    format: "long-form",
    aspectRatio: "16:9",
    resolution: "1920x1080",
    frameRate: 30,
    visualStyle: "Ink",
    outputLocation: "",
    currentStage: "script",
    script: [{ id: "sec-1", kind: "hook", title: "Hook", content: "Once, a light.", locked: false, version: 1 }],
    characters: [],
    scenes: [],
    updatedAt: FIXED_TIME,
    ...overrides,
  };
}

export function seriesFixture(overrides: Partial<Series> = {}): Series {
  return {
    schemaVersion: 1,
    id: "series-1",
    title: "Harbour Lights",
    premise: "",
    audience: "General audience",
    tone: "Warm, clear, and cinematic",
    visualStyle: "Editorial ink stick-figure animation",
    format: "long-form",
    aspectRatio: "16:9",
    characters: [],
    youtube: { channelId: "", playlistId: "", privacy: "unlisted", autoUpload: false, requirePublicConfirmation: true },
    createdAt: FIXED_TIME,
    updatedAt: FIXED_TIME,
    ...overrides,
  };
}

export function episodeFixture(overrides: Partial<Episode> = {}): Episode {
  return {
    schemaVersion: 1,
    id: "episode-1",
    seriesId: "series-1",
    title: "The Storm",
    idea: "A keeper keeps the light burning through a storm.",
    targetDurationSeconds: 600,
    status: "ready",
    currentStage: "idea",
    clarification: [],
    approvedBudgetCents: 500,
    estimatedCostCents: 270,
    actualCostCents: 0,
    cloudCostReceipts: [],
    autoAdvance: true,
    project: projectFixture({ name: "The Storm" }),
    steps: episodeStages.map((stage) => ({ stage, status: "pending" as const, attempt: 0, message: "" })),
    createdAt: FIXED_TIME,
    updatedAt: FIXED_TIME,
    ...overrides,
  };
}
