import { describe, expect, it } from "vitest";
import { parseEpisode, parseProject, parseSeries } from "./parse";
import { characterFixture, episodeFixture, projectFixture, seriesFixture } from "../testing/fixtures";
import { z } from "../zod-setup";
const { ZodError } = z;

function issuesOf(run: () => unknown): { code: string; path: (string | number)[]; message: string }[] {
  try {
    run();
  } catch (error) {
    expect(error).toBeInstanceOf(ZodError);
    const issues = (error as InstanceType<typeof ZodError>).issues;
    // The message is the issue list as JSON indented by two spaces.
    expect((error as Error).message).toBe(JSON.stringify(issues, null, 2));
    return issues as never;
  }
  throw new Error("expected the parse to fail");
}

const layer = (overrides: Record<string, unknown> = {}) => ({
  id: "layer-1",
  name: "Sky",
  kind: "background",
  uri: "file:///sky.png",
  mimeType: "image/png",
  dimensions: { width: 10, height: 10 },
  zIndex: -1,
  ...overrides,
});

const provenance = (overrides: Record<string, unknown> = {}) => ({
  provider: "openai-images",
  model: "gpt-image-2",
  requestId: "req-1",
  executionMode: "live",
  generatedAt: "2026-03-04T05:06:07.089Z",
  prompt: "sky",
  parameters: { quality: "high", seed: 4, transparent: false },
  ...overrides,
});

const projectWithLayer = (layerOverrides: Record<string, unknown>) =>
  projectFixture({ layeredAssets: [{ id: "asset-1", canvas: { width: 10, height: 10 }, layers: [layer(layerOverrides)] }] as never });

describe("defaults", () => {
  it("a stored series without youtube gets unlisted, no auto upload, confirmation required and no madeForKids", () => {
    const series = parseSeries({ schemaVersion: 1, id: "s", title: "T", createdAt: "a", updatedAt: "b" });
    expect(series).toEqual({
      schemaVersion: 1,
      id: "s",
      title: "T",
      premise: "",
      audience: "General audience",
      tone: "Warm, clear, and cinematic",
      visualStyle: "Editorial ink stick-figure animation",
      format: "long-form",
      aspectRatio: "16:9",
      characters: [],
      youtube: { channelId: "", playlistId: "", privacy: "unlisted", autoUpload: false, requirePublicConfirmation: true },
      createdAt: "a",
      updatedAt: "b",
    });
    expect("madeForKids" in series.youtube).toBe(false);
    expect(parseSeries({ ...series, youtube: {} }).youtube).toEqual(series.youtube);
  });

  it("fills the episode, step, section, scene, character and render-draft defaults", () => {
    const minimal = episodeFixture() as Record<string, unknown>;
    for (const key of ["status", "currentStage", "clarification", "approvedBudgetCents", "estimatedCostCents", "actualCostCents", "cloudCostReceipts", "autoAdvance", "steps"]) {
      delete minimal[key];
    }
    const project = projectFixture({
      script: [{ id: "s1", kind: "hook", title: "", content: "" }] as never,
      scenes: [{ ...(projectFixture().scenes[0] ?? {}), ...sceneWithout("locked") }] as never,
      characters: [characterWithout("voiceId", "referenceImagePaths")] as never,
      renderDraft: { scenes: [{ id: "r1", sourcePath: "/a.png", durationSeconds: 4 }] } as never,
    });
    const episode = parseEpisode({ ...minimal, project });
    expect(episode).toMatchObject({
      status: "draft",
      currentStage: "idea",
      clarification: [],
      approvedBudgetCents: 0,
      estimatedCostCents: 0,
      actualCostCents: 0,
      cloudCostReceipts: [],
      autoAdvance: true,
      steps: [],
    });
    expect(episode.project.script[0]).toMatchObject({ locked: false, version: 1 });
    expect(episode.project.scenes[0]?.locked).toBe(false);
    expect(episode.project.characters[0]).toMatchObject({ voiceId: "cedar", referenceImagePaths: [] });
    expect(episode.project.renderDraft).toEqual({ scenes: [{ id: "r1", sourcePath: "/a.png", durationSeconds: 4, motion: "push_in" }] });
    expect(parseProject(projectFixture({ renderDraft: {} as never })).renderDraft).toEqual({ scenes: [] });

    const withStep = parseEpisode({ ...episodeFixture(), steps: [{ stage: "planning", status: "pending" }], clarification: [{ id: "c", question: "Why?" }] });
    expect(withStep.steps).toEqual([{ stage: "planning", status: "pending", attempt: 0, message: "" }]);
    expect(withStep.clarification).toEqual([{ id: "c", question: "Why?", answer: "", required: true }]);
  });

  it("fills layer, reference pack and cost defaults", () => {
    const project = parseProject({
      ...projectWithLayer({ provenance: provenance({ cost: { estimatedCents: 4 } }) }),
      characterReferencePacks: [
        {
          id: "p",
          characterId: "c",
          version: 1,
          references: [{ id: "r", assetId: "a", view: "front" }],
          identityPrompt: "Maya",
          createdAt: "2026-03-04T05:06Z",
        },
      ],
    });
    expect(project.layeredAssets?.[0]?.colorSpace).toBe("srgb");
    expect(project.layeredAssets?.[0]?.layers[0]).toMatchObject({
      opacity: 1,
      blendMode: "normal",
      hasAlpha: false,
      transform: { x: 0, y: 0, scaleX: 1, scaleY: 1, rotationDegrees: 0 },
    });
    expect(project.layeredAssets?.[0]?.layers[0]?.provenance?.sourceAssetIds).toEqual([]);
    expect(project.layeredAssets?.[0]?.layers[0]?.provenance?.cost).toEqual({ currency: "USD", estimatedCents: 4, assumptions: [] });
    expect(project.characterReferencePacks?.[0]).toMatchObject({ negativePrompt: "", lockedTraits: [], palette: [] });
    expect(project.characterReferencePacks?.[0]?.references[0]).toMatchObject({ weight: 1, approved: false });
  });
});

function sceneWithout(...keys: string[]): Record<string, unknown> {
  const scene: Record<string, unknown> = {
    id: "x", order: 0, narration: "", durationSeconds: 1, visualPurpose: "", characterAction: "", expression: "", pose: "",
    background: "", props: [], cameraFraming: "", cameraMovement: "", artDirection: "", imagePrompt: "", animationPrompt: "",
    negativePrompt: "", transition: "", captionEmphasis: [], status: "draft", costEstimateCents: 0, locked: true,
  };
  for (const key of keys) delete scene[key];
  return scene;
}

function characterWithout(...keys: string[]): Record<string, unknown> {
  const character: Record<string, unknown> = { ...characterFixture() };
  for (const key of keys) delete character[key];
  return character;
}

describe("limits", () => {
  const emoji = "\u{1F600}"; // two UTF-16 units
  type Case = [string, () => unknown, boolean];
  const episode = (overrides: Record<string, unknown>) => () => parseEpisode({ ...episodeFixture(), ...overrides });
  const project = (overrides: Record<string, unknown>) => () => parseProject({ ...projectFixture(), ...overrides });
  const series = (overrides: Record<string, unknown>) => () => parseSeries({ ...seriesFixture(), ...overrides });
  const draftScene = (durationSeconds: number) => ({ id: "d", sourcePath: "/a.png", durationSeconds });
  const cases: Case[] = [
    ["episode target 14", episode({ targetDurationSeconds: 14 }), false],
    ["episode target 15", episode({ targetDurationSeconds: 15 }), true],
    ["episode target 3600", episode({ targetDurationSeconds: 3600 }), true],
    ["episode target 3601", episode({ targetDurationSeconds: 3601 }), false],
    ["episode target 60.5", episode({ targetDurationSeconds: 60.5 }), false],
    ["episode idea of 11", episode({ idea: "x".repeat(11) }), false],
    ["episode idea of 12", episode({ idea: "x".repeat(12) }), true],
    ["episode idea of 12 units (6 emoji)", episode({ idea: emoji.repeat(6) }), true],
    ["episode idea of 12000", episode({ idea: "x".repeat(12_000) }), true],
    ["episode idea of 12001", episode({ idea: "x".repeat(12_001) }), false],
    ["episode title of 200 units (100 emoji)", episode({ title: emoji.repeat(100) }), true],
    ["episode title of 202 units (101 emoji)", episode({ title: emoji.repeat(101) }), false],
    ["episode title counted untrimmed", episode({ title: " " }), true],
    ["episode title empty", episode({ title: "" }), false],
    ["episode budget negative", episode({ approvedBudgetCents: -1 }), false],
    ["episode actual cost fractional", episode({ actualCostCents: 1.5 }), false],
    ["episode cost beyond safe integers", episode({ actualCostCents: 2 ** 53 }), false],
    ["youtubeUrl null", episode({ youtubeUrl: null }), false],
    ["youtubeUrl not a URL", episode({ youtubeUrl: "not a url" }), false],
    ["youtubeUrl absent", episode({}), true],
    ["thumbnailPath null", episode({ thumbnailPath: null }), false],
    ["finalVideoPolicy other", episode({ finalVideoPolicy: "jpeg-pc-to-bt709-tv-v2" }), false],
    ["finalVideoPolicy marker", episode({ finalVideoPolicy: "jpeg-pc-to-bt709-tv-v1" }), true],
    ["schemaVersion 2", episode({ schemaVersion: 2 }), false],
    ["step with unknown stage", episode({ steps: [{ stage: "render", status: "pending" }] }), false],
    ["empty series id", episode({ seriesId: "" }), false],
    ["project target 0.5", project({ targetDurationSeconds: 0.5 }), true],
    ["project target 0", project({ targetDurationSeconds: 0 }), false],
    ["project frame rate 0", project({ frameRate: 0 }), false],
    ["project empty id", project({ id: "" }), true],
    ["project empty name", project({ name: "" }), false],
    ["project voice id any text", project({ voiceId: "robot" }), true],
    ["project stage unknown", project({ currentStage: "planning" }), false],
    ["project stage case differs", project({ format: "Shorts" }), false],
    ["render draft of 100 scenes", project({ renderDraft: { scenes: Array.from({ length: 100 }, () => draftScene(5)) } }), true],
    ["render draft of 101 scenes", project({ renderDraft: { scenes: Array.from({ length: 101 }, () => draftScene(5)) } }), false],
    ["render draft scene of 600 s", project({ renderDraft: { scenes: [draftScene(600)] } }), true],
    ["render draft scene of 601 s", project({ renderDraft: { scenes: [draftScene(601)] } }), false],
    ["render draft scene of 0 s", project({ renderDraft: { scenes: [draftScene(0)] } }), false],
    ["render draft empty audio path", project({ renderDraft: { audioPath: "" } }), false],
    ["character empty id", project({ characters: [characterFixture({ id: "" })] }), true],
    ["character empty name", project({ characters: [characterFixture({ name: "" })] }), false],
    ["character unknown voice", project({ characters: [{ ...characterFixture(), voiceId: "robot" }] }), false],
    ["character empty reference path", project({ characters: [characterFixture({ referenceImagePaths: [""] })] }), false],
    ["scene negative cost", project({ scenes: [{ ...sceneWithout(), costEstimateCents: -0.5 }] }), false],
    ["scene fractional cost", project({ scenes: [{ ...sceneWithout(), costEstimateCents: 0.5 }] }), true],
    ["scene fractional order", project({ scenes: [{ ...sceneWithout(), order: 1.5 }] }), false],
    ["section version 0", project({ script: [{ id: "s", kind: "main", title: "", content: "", version: 0 }] }), false],
    ["section with empty id", project({ script: [{ id: "", kind: "main", title: "", content: "" }] }), false],
    ["layer opacity 1.01", project(projectWithLayer({ opacity: 1.01 })), false],
    ["layer scale 0", project(projectWithLayer({ transform: { scaleX: 0 } })), false],
    ["layer negative z index", project(projectWithLayer({ zIndex: -3 })), true],
    ["layered asset without layers", project({ layeredAssets: [{ id: "a", canvas: { width: 1, height: 1 }, layers: [] }] }), false],
    ["provenance parameter of a list", project(projectWithLayer({ provenance: provenance({ parameters: { a: [1] } }) })), false],
    ["series title of 200", series({ title: "t".repeat(200) }), true],
    ["series title of 201", series({ title: "t".repeat(201) }), false],
    ["series premise of 12001", series({ premise: "p".repeat(12_001) }), false],
    ["series audience of 501", series({ audience: "a".repeat(501) }), false],
    ["series visual style of 2001", series({ visualStyle: "v".repeat(2_001) }), false],
    ["series with null madeForKids", series({ youtube: { madeForKids: null } }), false],
    ["series aspect ratio 4:3", series({ aspectRatio: "4:3" }), false],
    ["series without createdAt", series({ createdAt: undefined }), false],
  ];
  it.each(cases)("%s", (_name, run, accepted) => {
    if (accepted) expect(run).not.toThrow();
    else expect(run).toThrow(ZodError);
  });

  it("reports a length issue with the standard text", () => {
    const issues = issuesOf(() => parseSeries({ ...seriesFixture(), title: "t".repeat(201) }));
    expect(issues).toEqual([
      { origin: "string", code: "too_big", maximum: 200, inclusive: true, path: ["title"], message: "Too big: expected string to have <=200 characters" },
    ]);
  });

  it("keeps the trimmed URL text", () => {
    expect(parseEpisode({ ...episodeFixture(), youtubeUrl: "  https://youtu.be/abc  " }).youtubeUrl).toBe("https://youtu.be/abc");
  });
});

describe("ISO date-time texts", () => {
  const generatedAt = (text: string) => () => parseProject(projectWithLayer({ provenance: provenance({ generatedAt: text }) }));
  it.each([
    ["2024-02-29T10:00:00Z", true],
    ["2000-02-29T10:00:00.5Z", true],
    ["2023-02-29T10:00:00Z", false],
    ["1900-02-29T10:00:00Z", false],
    ["2026-04-31T10:00:00Z", false],
    ["2026-03-04T05:06Z", true],
    ["2026-03-04T05:06:07.123456789Z", true],
    ["2026-03-04T05:06:07+01:00", false],
    ["2026-03-04T05:06:07", false],
    ["2026-03-04T24:00:00Z", false],
    ["2026-03-04T05:60Z", false],
    ["2026-03-04 05:06:07Z", false],
  ])("%s accepted: %s", (text, accepted) => {
    if (accepted) expect(generatedAt(text)).not.toThrow();
    else expect(generatedAt(text)).toThrow(ZodError);
  });

  it("checks a reference pack's createdAt and leaves the page time stamps unchecked", () => {
    const pack = { id: "p", characterId: "c", version: 1, references: [{ id: "r", assetId: "a", view: "side" }], identityPrompt: "i" };
    expect(() => parseProject({ ...projectFixture(), characterReferencePacks: [{ ...pack, createdAt: "yesterday" }] })).toThrow(ZodError);
    expect(parseProject({ ...projectFixture(), updatedAt: "yesterday" }).updatedAt).toBe("yesterday");
  });
});

describe("cost estimate cross-field rule", () => {
  const withCost = (cost: Record<string, unknown>) => () =>
    parseProject(projectWithLayer({ provenance: provenance({ cost }) }));
  const costPath = ["layeredAssets", 0, "layers", 0, "provenance", "cost", "estimatedCents"];

  it("reports an estimate below the minimum once, at estimatedCents", () => {
    const issues = issuesOf(withCost({ estimatedCents: 50, minimumCents: 60 }));
    expect(issues).toEqual([{ code: "custom", path: costPath, message: "Estimated cost must not be below the minimum" }]);
  });

  it("reports both bounds, and no issue for a minimum above the maximum alone", () => {
    const issues = issuesOf(withCost({ estimatedCents: 50, minimumCents: 60, maximumCents: 40 }));
    expect(issues.map((issue) => issue.message)).toEqual([
      "Estimated cost must not be below the minimum",
      "Estimated cost must not exceed the maximum",
    ]);
    expect(withCost({ estimatedCents: 50, minimumCents: 50, maximumCents: 50 })).not.toThrow();
    expect(withCost({ estimatedCents: 50, minimumCents: 40, maximumCents: 45, assumptions: [] })).toThrow(ZodError);
  });

  it("still runs after a limit issue but not after a kind or exact-value issue", () => {
    const limitOnly = issuesOf(withCost({ estimatedCents: 50, minimumCents: 60, assumptions: [""] }));
    expect(limitOnly.map((issue) => issue.code)).toEqual(["too_small", "custom"]);
    const wrongKind = issuesOf(withCost({ estimatedCents: 50, minimumCents: "60" }));
    expect(wrongKind.map((issue) => issue.code)).toEqual(["invalid_type"]);
    const wrongCurrency = issuesOf(withCost({ currency: "EUR", estimatedCents: 50, minimumCents: 60 }));
    expect(wrongCurrency.map((issue) => issue.code)).toEqual(["invalid_value"]);
  });
});

describe("parsed output", () => {
  it("drops unknown keys at every level and writes keys in record order", () => {
    const reversed = Object.fromEntries(Object.entries(episodeFixture()).reverse());
    const stored = {
      ...reversed,
      project: { ...projectFixture({ characters: [{ ...characterFixture(), mood: "x" } as never] }), legacy: true },
      note: "dropped",
    };
    const episode = parseEpisode(stored);
    expect(Object.keys(episode)).toEqual([
      "schemaVersion", "id", "seriesId", "title", "idea", "targetDurationSeconds", "status", "currentStage", "clarification",
      "approvedBudgetCents", "estimatedCostCents", "actualCostCents", "cloudCostReceipts", "autoAdvance", "project", "steps",
      "createdAt", "updatedAt",
    ]);
    expect(JSON.stringify(episode)).not.toMatch(/note|legacy|mood/);
    expect(Object.keys(episode.project)).toEqual([
      "schemaVersion", "id", "name", "channel", "topic", "audience", "goal", "tone", "targetDurationSeconds", "format",
      "aspectRatio", "resolution", "frameRate", "visualStyle", "outputLocation", "currentStage", "script", "characters",
      "scenes", "updatedAt",
    ]);
  });

  it("orders a layer's keys as stored and keeps a payload returned with sorted keys intact", () => {
    const sorted = (value: unknown): unknown =>
      Array.isArray(value)
        ? value.map(sorted)
        : value && typeof value === "object"
          ? Object.fromEntries(Object.keys(value).sort().map((key) => [key, sorted((value as Record<string, unknown>)[key])]))
          : value;
    const project = parseProject(projectWithLayer({ provenance: provenance() }));
    expect(Object.keys(project.layeredAssets?.[0]?.layers[0] ?? {})).toEqual([
      "id", "name", "kind", "uri", "mimeType", "dimensions", "zIndex", "opacity", "blendMode", "hasAlpha", "transform", "provenance",
    ]);
    expect(JSON.stringify(parseProject(sorted(project)))).toBe(JSON.stringify(project));
  });

  it("collects every issue instead of stopping at the first", () => {
    const issues = issuesOf(() =>
      parseEpisode({ ...episodeFixture(), title: "", targetDurationSeconds: 5, steps: [{ stage: "x", status: "pending" }, { status: "y" }] }),
    );
    expect(issues.map((issue) => issue.path.join("."))).toEqual(["title", "targetDurationSeconds", "steps.0.stage", "steps.1.stage", "steps.1.status"]);
  });

  it("refuses a value that is not an object with one issue", () => {
    for (const value of [null, "episode", [], 3]) {
      const issues = issuesOf(() => parseEpisode(value));
      expect(issues).toHaveLength(1);
      expect(issues[0]).toMatchObject({ code: "invalid_type", path: [] });
    }
  });
});
