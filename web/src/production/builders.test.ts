import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import {
  buildExportRequest,
  buildImageRequest,
  buildStoryRequest,
  countScriptWords,
  createCharacter,
  createEpisode,
  createProject,
  createSampleProject,
  createSeries,
  episodeStageOrder,
  imageSizeOptions,
  mergeStoryPlan,
  type ImageRequestFields,
} from "./builders";
import { parseProject } from "../records/parse";
import type { StoryDirectorRequest, StoryPlan, StoryScene } from "../bridge/command-records";
import { characterFixture, projectFixture, sceneFixture, seriesFixture } from "../testing/fixtures";
import { PageError } from "../records/errors";

const NOW = "2026-05-06T07:08:09.010Z";
const UUID = /^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/;

beforeEach(() => {
  vi.useFakeTimers();
  vi.setSystemTime(new Date(NOW));
});
afterEach(() => {
  vi.useRealTimers();
});

describe("new records", () => {
  it("builds the sample project", () => {
    expect(createSampleProject("fixed")).toEqual({
      schemaVersion: 1,
      id: "fixed",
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
      visualStyle: "Editorial ink with lime accents",
      outputLocation: "",
      currentStage: "idea",
      script: [],
      characters: [],
      scenes: [],
      updatedAt: NOW,
    });
    expect(createSampleProject().id).toMatch(UUID);
  });

  it("builds a valid Manual Studio project with three empty sections", () => {
    const project = createProject("  Night Shift ");
    expect(project).toMatchObject({
      name: "Night Shift",
      channel: "",
      topic: "",
      format: "long-form",
      aspectRatio: "16:9",
      resolution: "1920x1080",
      targetDurationSeconds: 60,
      frameRate: 30,
      visualStyle: "Editorial ink with lime accents",
      currentStage: "script",
      renderDraft: { scenes: [] },
      updatedAt: NOW,
    });
    expect(project.script.map(({ kind, title, content, locked, version }) => [kind, title, content, locked, version])).toEqual([
      ["hook", "Hook", "", false, 1],
      ["setup", "Setup", "", false, 1],
      ["payoff", "Payoff", "", false, 1],
    ]);
    expect(new Set(project.script.map((section) => section.id)).size).toBe(3);
    expect(JSON.stringify(parseProject(project))).toBe(JSON.stringify(project));
    expect(() => createProject("   ")).toThrow(new PageError("Enter a project name."));
  });

  it("builds a series with the youtube defaults, or refuses its name", () => {
    const series = createSeries(" Harbour Lights ");
    expect(series).toMatchObject({ title: "Harbour Lights", premise: "", characters: [], createdAt: NOW, updatedAt: NOW });
    expect(series.youtube).toEqual({ channelId: "", playlistId: "", privacy: "unlisted", autoUpload: false, requirePublicConfirmation: true });
    expect(series.id).toMatch(UUID);
    expect(() => createSeries(" ")).toThrow(new PageError("Enter a series name."));
    expect(() => createSeries("x".repeat(201))).toThrow("The series title is longer than 200 characters.");
  });

  it("builds an episode budgeted from its estimate, with one pending step per stage", () => {
    const series = seriesFixture({ characters: [characterFixture()], audience: "Kids", tone: "Bright", visualStyle: "Chalk" });
    const episode = createEpisode(series, "  A keeper races the tide to relight the lamp.  ", 600);
    expect(episode).toMatchObject({
      seriesId: "series-1",
      title: "Untitled episode",
      idea: "A keeper races the tide to relight the lamp.",
      targetDurationSeconds: 600,
      status: "ready",
      currentStage: "idea",
      approvedBudgetCents: 500,
      estimatedCostCents: 270,
      actualCostCents: 0,
      autoAdvance: true,
      createdAt: NOW,
      updatedAt: NOW,
    });
    expect(episode.steps).toEqual(episodeStageOrder.map((stage) => ({ stage, status: "pending", attempt: 0, message: "" })));
    expect(episode.project).toMatchObject({
      name: "Untitled episode",
      topic: "A keeper races the tide to relight the lamp.",
      audience: "Kids",
      tone: "Bright",
      visualStyle: "Chalk",
      targetDurationSeconds: 600,
      resolution: "1920x1080",
      characters: series.characters,
    });
    expect(episode.project.characters[0]).not.toBe(series.characters[0]);
  });

  it.each([
    ["16:9", "1920x1080"],
    ["9:16", "1080x1920"],
    ["1:1", "1920x1080"],
  ] as const)("gives a %s episode the resolution %s", (aspectRatio, resolution) => {
    const episode = createEpisode(seriesFixture({ aspectRatio }), "An idea of enough length", 60);
    expect(episode.project).toMatchObject({ aspectRatio, resolution });
  });

  it("refuses short ideas, out-of-range durations and overlong ideas", () => {
    const series = seriesFixture();
    expect(() => createEpisode(series, `  ${"x".repeat(11)}  `, 60)).toThrow(
      new PageError("Describe the episode idea in at least 12 characters."),
    );
    expect(() => createEpisode(series, "An idea of enough length", 3601)).toThrow(
      "Episode duration must be between 15 seconds and 60 minutes.",
    );
    expect(() => createEpisode(series, "x".repeat(12_001), 60)).toThrow(
      "The episode idea is longer than 12,000 characters.",
    );
    expect(createEpisode(series, "An idea of enough length", 901).targetDurationSeconds).toBe(901);
  });

  it("builds a character with the house defaults", () => {
    expect(createCharacter(" Ada ")).toEqual({
      id: expect.stringMatching(UUID),
      name: "Ada",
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
      negativePrompts: ["different character", "wardrobe change", "logo", "watermark", "text"],
      brandRestrictions: [],
      locked: false,
      canonicalPrompt: "",
      referenceImagePaths: [],
    });
    expect(() => createCharacter("")).toThrow(new PageError("Enter a character name."));
  });

  it("offers the three image sizes", () => {
    expect(imageSizeOptions.map((option) => `${option.value} ${option.label} ${option.detail}`)).toEqual([
      "1024x1024 Square 1024 × 1024",
      "1536x1024 Landscape 1536 × 1024",
      "1024x1536 Portrait 1024 × 1536",
    ]);
  });
});

describe("buildStoryRequest", () => {
  const fields: StoryDirectorRequest = {
    creativeBrief: "  A keeper keeps the light.  ",
    audience: " Kids ",
    tone: " Warm ",
    aspectRatio: "16:9",
    targetDurationSeconds: 900,
    modelMode: "balanced",
    costAcknowledged: true,
    seriesContext: "Harbour Lights: premise",
  };

  it("trims the brief, audience and tone and passes the rest unchanged", () => {
    expect(buildStoryRequest(fields)).toEqual({
      ...fields,
      creativeBrief: "A keeper keeps the light.",
      audience: "Kids",
      tone: "Warm",
    });
  });

  it.each([
    ["a brief of 11", { creativeBrief: "  short brief  ".slice(0, 13) }, "Write a creative brief between 12 and 32,000 characters."],
    ["a brief of 32001", { creativeBrief: "b".repeat(32_001) }, "Write a creative brief between 12 and 32,000 characters."],
    ["a blank tone", { tone: "  " }, "Audience and tone are required."],
    ["901 seconds", { targetDurationSeconds: 901 }, "Target duration must be between 15 and 900 seconds."],
    ["14 seconds", { targetDurationSeconds: 14 }, "Target duration must be between 15 and 900 seconds."],
    ["no acknowledgement", { costAcknowledged: false }, "Acknowledge that OpenAI will bill this story request."],
    ["a blank audience and no acknowledgement", { audience: "", costAcknowledged: false }, "Audience and tone are required."],
  ])("refuses %s", (_case, change, message) => {
    expect(() => buildStoryRequest({ ...fields, ...change })).toThrow(new PageError(message));
  });
});

function planScene(title: string, durationSeconds: number, extra: Partial<StoryScene> = {}): StoryScene {
  return {
    order: 9,
    title,
    narration: `${title} narration`,
    durationSeconds,
    visualPurpose: "v",
    characterAction: "a",
    expression: "e",
    pose: "p",
    background: "b",
    props: ["lamp"],
    cameraFraming: "wide",
    cameraMotion: "pan_left",
    artDirection: "ink",
    imagePrompt: "prompt",
    animationPrompt: "anim",
    negativePrompt: "neg",
    transition: "cut",
    soundEffect: "",
    musicCue: "swell",
    captionEmphasis: ["light"],
    ...extra,
  };
}

function storyPlan(overrides: Partial<StoryPlan> = {}): StoryPlan {
  return {
    title: "The Storm",
    premise: "A keeper and a storm",
    audience: "Kids",
    tone: "Warm",
    goal: "Hope",
    visualStyle: "Chalk",
    continuityNotes: [],
    characters: [],
    script: [
      { kind: "hook", title: "Hook", content: "h" },
      { kind: "main", title: "Main", content: "m" },
      { kind: "payoff", title: "Payoff", content: "p" },
    ],
    scenes: [planScene("one", 5), planScene("two", 6), planScene("three", 7)],
    ...overrides,
  };
}

describe("mergeStoryPlan", () => {
  it("puts a locked section in place of every plan section of its kind and drops unlocked ones", () => {
    const lockedSetup = { id: "locked-setup", kind: "setup" as const, title: "Mine", content: "kept", locked: true, version: 3 };
    const lockedCta = { id: "locked-cta", kind: "cta" as const, title: "Subscribe", content: "cta", locked: true, version: 1 };
    const project = projectFixture({
      script: [{ id: "old", kind: "hook", title: "Old", content: "old", locked: false, version: 1 }, lockedSetup, lockedCta],
    });
    const merged = mergeStoryPlan(
      project,
      storyPlan({
        script: [
          { kind: "hook", title: "Hook", content: "h" },
          { kind: "setup", title: "Setup", content: "s" },
          { kind: "main", title: "Main", content: "m" },
          { kind: "setup", title: "Setup 2", content: "s2" },
        ],
      }),
    );
    expect(merged.script.map((section) => `${section.kind}:${section.locked ? section.id : section.title}`)).toEqual([
      "hook:Hook",
      "setup:locked-setup",
      "main:Main",
      "setup:locked-setup",
      "cta:locked-cta",
    ]);
    expect(merged.script[0]).toMatchObject({ id: expect.stringMatching(UUID), locked: false, version: 1 });
    expect(merged.script.some((section) => section.id === "old")).toBe(false);
  });

  it("keeps a locked character, adds each new plan name once and drops unlocked characters", () => {
    const project = projectFixture({
      characters: [characterFixture({ id: "ada", name: "Ada", locked: true }), characterFixture({ id: "gone", name: "Cy", locked: false })],
    });
    const planCharacter = (name: string) => ({
      name,
      role: "Friend",
      appearance: "Round",
      personality: "Kind",
      clothing: "Scarf",
      palette: ["#fff"],
      canonicalPrompt: `${name} prompt`,
    });
    const merged = mergeStoryPlan(
      project,
      storyPlan({ characters: [planCharacter("  ada "), planCharacter("Bo"), planCharacter("bo"), planCharacter("  ")] }),
    );
    expect(merged.characters.map((character) => character.name)).toEqual(["Ada", "Bo"]);
    expect(merged.characters[0]?.id).toBe("ada");
    expect(merged.characters[1]).toMatchObject({
      role: "Friend",
      bodyProportions: "Round",
      headStyle: "Series-standard readable ink silhouette",
      clothing: "Scarf",
      palette: ["#fff"],
      personality: "Kind",
      voiceId: "cedar",
      canonicalPrompt: "Bo prompt",
      locked: false,
      referenceImagePaths: [],
      negativePrompts: ["different character", "wardrobe change", "logo", "watermark", "text"],
    });
  });

  it("puts locked scenes first, renumbers the order and sums only the plan's durations", () => {
    const project = projectFixture({
      scenes: [
        sceneFixture({ id: "l1", order: 4, locked: true, durationSeconds: 30 }),
        sceneFixture({ id: "u1", order: 0, locked: false }),
        sceneFixture({ id: "l2", order: 7, locked: true, durationSeconds: 30 }),
      ],
    });
    const plan = storyPlan({ scenes: [2, 3, 4, 5, 6].map((seconds) => planScene(`s${seconds}`, seconds)) });
    const merged = mergeStoryPlan(project, plan);
    expect(merged.scenes.map((scene) => [scene.order, scene.locked ? scene.id : scene.narration])).toEqual([
      [0, "l1"],
      [1, "l2"],
      [2, "s2 narration"],
      [3, "s3 narration"],
      [4, "s4 narration"],
      [5, "s5 narration"],
      [6, "s6 narration"],
    ]);
    expect(merged.targetDurationSeconds).toBe(20);
    const added = merged.scenes[2]!;
    expect(added).toMatchObject({ cameraMovement: "pan_left", musicCue: "swell", status: "draft", costEstimateCents: 0, locked: false });
    expect("soundEffect" in added).toBe(false);
    expect(JSON.stringify(parseProject(merged))).toBe(JSON.stringify(merged));
  });

  it("takes the plan's project fields and keeps the name", () => {
    const merged = mergeStoryPlan(projectFixture({ currentStage: "export" }), storyPlan());
    expect(merged).toMatchObject({
      name: "The Keeper",
      topic: "A keeper and a storm",
      audience: "Kids",
      goal: "Hope",
      tone: "Warm",
      visualStyle: "Chalk",
      targetDurationSeconds: 18,
      currentStage: "script",
      updatedAt: NOW,
    });
  });
});

describe("buildImageRequest", () => {
  const fields: ImageRequestFields = {
    prompt: "  a lighthouse  ",
    outputPath: " /out/a.png ",
    size: "1536x1024",
    overwrite: true,
    spendApproved: true,
    authorizedMaximumCents: 4_294_967_295,
  };

  it("trims, fixes the flags and rounds the amount", () => {
    expect(buildImageRequest(fields)).toEqual({
      prompt: "a lighthouse",
      outputPath: "/out/a.png",
      size: "1536x1024",
      transparentBackground: false,
      overwrite: true,
      spendApproved: true,
      authorizedMaximumCents: 4_294_967_295,
    });
    expect(buildImageRequest({ ...fields, authorizedMaximumCents: 12.6 }).authorizedMaximumCents).toBe(13);
    expect(buildImageRequest({ ...fields, authorizedMaximumCents: 0.5 }).authorizedMaximumCents).toBe(1);
  });

  it.each([
    [{ prompt: "  " }, "Describe the image you want to create."],
    [{ outputPath: "" }, "Choose where to save the PNG."],
    [{ authorizedMaximumCents: 0 }, "Acknowledge a non-zero cost amount before generating."],
    [{ authorizedMaximumCents: 0.4 }, "Acknowledge a non-zero cost amount before generating."],
    [{ authorizedMaximumCents: 4_294_967_295.5 }, "Acknowledge a non-zero cost amount before generating."],
    [{ authorizedMaximumCents: 4_294_967_296 }, "Acknowledge a non-zero cost amount before generating."],
    [{ authorizedMaximumCents: Number.NaN }, "Acknowledge a non-zero cost amount before generating."],
    [{ spendApproved: false }, "Acknowledge a non-zero cost amount before generating."],
  ])("refuses %j", (change, message) => {
    expect(() => buildImageRequest({ ...fields, ...change })).toThrow(new PageError(message));
  });
});

describe("buildExportRequest", () => {
  const scenes = [{ id: "d1", sourcePath: "/a.png", durationSeconds: 4, motion: "still" as const }];
  const project = projectFixture({ goal: "", topic: "Storms" });

  it("reduces scenes, trims paths, leaves out empty ones and falls back to the topic", () => {
    const request = buildExportRequest({ scenes, audioPath: "  ", outputPath: " /out/final.mp4 ", ffmpegPath: null, preset: "delivery", project, overwrite: false });
    expect(request).toEqual({
      scenes: [{ sourcePath: "/a.png", durationSeconds: 4, motion: "still" }],
      outputPath: "/out/final.mp4",
      preset: "delivery1080p30",
      project: { projectId: "project-1", projectTitle: "The Keeper", description: "Storms" },
      overwrite: false,
    });
  });

  it("picks the master preset and keeps the given paths and goal", () => {
    const request = buildExportRequest({
      scenes,
      audioPath: " /a.mp3 ",
      outputPath: "/o.mp4",
      ffmpegPath: " /usr/bin/ffmpeg ",
      preset: "master",
      project: { ...project, goal: "Hope" },
      overwrite: true,
    });
    expect(request).toMatchObject({ audioPath: "/a.mp3", ffmpegPath: "/usr/bin/ffmpeg", preset: "master4k30", project: { description: "Hope" } });
    expect(Object.keys(request)).toEqual(["scenes", "audioPath", "outputPath", "preset", "project", "ffmpegPath", "overwrite"]);
    expect(() => buildExportRequest({ scenes: [], outputPath: "/o.mp4", preset: "master", project, overwrite: false })).toThrow(
      new PageError("Add at least one scene image."),
    );
  });
});

it("counts script words across sections", () => {
  const script = [
    { id: "a", kind: "hook" as const, title: "", content: "  two \n words  ", locked: false, version: 1 },
    { id: "b", kind: "main" as const, title: "", content: "   ", locked: false, version: 1 },
    { id: "c", kind: "main" as const, title: "", content: "three\tmore words", locked: false, version: 1 },
  ];
  expect(countScriptWords({ script: script.slice(0, 2) })).toBe(2);
  expect(countScriptWords({ script })).toBe(5);
});
