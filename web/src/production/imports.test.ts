import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import {
  buildSeasonCast,
  importScreenplay,
  importSeasonOutline,
  parseScreenplayTimestamp,
  screenplayImportBanner,
  stripMarkdown,
  summarizeReusableReferences,
  textBetweenHeadings,
} from "./imports";
import { createEpisode, episodeStageOrder } from "./builders";
import { PageError } from "../records/errors";
import { parseEpisode, parseSeries } from "../records/parse";
import type { Episode } from "../records/schemas";
import { SCREENPLAY, SEASON_OUTLINE } from "../testing/import-fixtures";
import { characterFixture, episodeFixture, projectFixture, seriesFixture } from "../testing/fixtures";

const NOW = "2026-08-09T10:11:12.013Z";
beforeEach(() => {
  vi.useFakeTimers();
  vi.setSystemTime(new Date(NOW));
});
afterEach(() => {
  vi.useRealTimers();
});

/** Fails with a page error (a record check's included) carrying exactly `message`. */
function failsWith(run: () => unknown, message: string): void {
  let thrown: unknown = null;
  try {
    run();
  } catch (reason) {
    thrown = reason;
  }
  expect(thrown).toBeInstanceOf(PageError);
  expect((thrown as PageError).message).toBe(message);
}

describe("markdown helpers", () => {
  it("strips heading marks, emphasis, quotes and extra blank lines", () => {
    expect(stripMarkdown("## Title\n\n\n\n**bold** _it_ `code` > quote\n#\n#tag")).toBe("Title\n\nbold it code  quote\ntag");
    expect(stripMarkdown("a * b")).toBe("a  b");
  });

  it("takes the text between two headings, to the end, or nothing", () => {
    const text = "intro\n# A\n body \n# B\nafter\n# A\nsecond";
    expect(textBetweenHeadings(text, /^# A$/m, /^# B$/m)).toBe("body");
    expect(textBetweenHeadings(text, /^# B$/m, /^# C$/m)).toBe("after\n# A\nsecond");
    expect(textBetweenHeadings(text, /^# C$/m, /^# B$/m)).toBe("");
  });

  it.each([
    ["0:00", 0],
    ["1:30", 90],
    ["12:05", 725],
  ])("reads %s as %i seconds", (text, seconds) => {
    expect(parseScreenplayTimestamp(text)).toBe(seconds);
  });

  it.each(["1:75", "1:60", "1", "a:10", "1:2:3", "1:-5"])("refuses the time %s", (text) => {
    failsWith(() => parseScreenplayTimestamp(text), `Invalid screenplay timestamp: ${text}`);
  });
});

describe("importSeasonOutline", () => {
  it("imports the series, its locked cast and three episodes", () => {
    const { series, episodes } = importSeasonOutline(SEASON_OUTLINE.replace(/\n/g, "\r\n"));
    expect(series).toMatchObject({
      title: "Harbour Lights",
      premise: "Season: The Long Winter\n\nA lighthouse keeper named Maya and her brother Jonah keep the last light on a stormy coast.\n\n Every night matters.",
      audience: "General audience",
      tone: "Cozy maritime adventure",
      visualStyle: "Editorial ink with sea-glass greens",
    });
    expect(series.characters.map(({ name, role, voiceId, locked }) => [name, role, voiceId, locked])).toEqual([
      ["Maya", "The steady keeper of the light.", "echo", true],
      ["Jonah", "Maya's curious younger brother.", "coral", true],
      ["Gull", "Recurring character", "ash", true],
    ]);
    expect(series.characters[0]).toMatchObject({
      personality: "The steady keeper of the light.\nShe never leaves the lamp unattended.",
      canonicalPrompt: "Maya, expressive clean-lined stick figure; The steady keeper of the light.\nShe never leaves the lamp unattended.",
    });
    expect(series.characters[2]).toMatchObject({ personality: "", canonicalPrompt: "Gull, expressive clean-lined stick figure; " });
    expect(() => parseSeries(series)).not.toThrow();

    expect(episodes.map((episode) => [episode.title, episode.project.name])).toEqual([
      ["The First Storm", "The First Storm"],
      ["Episode 2", "Episode 2"],
      ["The Last Ferry", "The Last Ferry"],
    ]);
    for (const episode of episodes) {
      expect(episode).toMatchObject({ seriesId: series.id, targetDurationSeconds: 600, approvedBudgetCents: 500, estimatedCostCents: 270, status: "ready" });
      expect(episode.project.topic).toBe(episode.idea);
      expect(episode.project.characters.map((character) => character.name)).toEqual(["Maya", "Jonah", "Gull"]);
      expect(episode.steps.map((step) => step.status)).toEqual(episodeStageOrder.map(() => "pending"));
      expect(() => parseEpisode(episode)).not.toThrow();
    }
    expect(episodes[0]?.idea).toBe('"The First Storm"\nA storm knocks out the lamp and Maya must climb the tower in the dark.');
    expect(episodes[2]?.idea).toBe("“The Last Ferry”\nThe ferry is late and the harbour waits through the night for its lights.");
  });

  const outline = (episodeCount: number, extra = "") =>
    `# SERIES 2: **Tides**\n${extra}\n${Array.from({ length: episodeCount }, (_, i) => `# EPISODE ${i + 1}\nThe tide brings visitor number ${i + 1} ashore.\n`).join("\n")}`;

  it("refuses short outlines and outlines without a series heading", () => {
    const short = `# SERIES 1: **X**\n# EPISODE 1\n${"y".repeat(100)}`.slice(0, 99);
    failsWith(() => importSeasonOutline(`  ${short}  `), "The season outline is too short to import.");
    failsWith(() => importSeasonOutline(outline(3).replace("# SERIES 2: **Tides**", "# Tides")), 'Add a heading such as "# SERIES 1: **Series Name**".');
  });

  it("imports 50 episodes and refuses 51 or none", () => {
    expect(importSeasonOutline(outline(50)).episodes).toHaveLength(50);
    failsWith(() => importSeasonOutline(outline(51)), "A season import is limited to 50 episodes.");
    const noEpisodes = `# SERIES 2: **Tides**\n${"Only free text here. ".repeat(10)}\n# EPISODE 1 - Pilot\nText after the digits makes no heading.`;
    failsWith(() => importSeasonOutline(noEpisodes), "No episode headings were found in the season outline.");
  });

  it("titles an untitled episode after its heading's digits as written", () => {
    const text = `# SERIES 2: **Tides**\n${"Free text. ".repeat(10)}\n# EPISODE 7\nThe tide brings a stranger ashore.\n# EPISODE 07\nThe tide brings a second stranger ashore.`;
    expect(importSeasonOutline(text).episodes.map((episode) => episode.title)).toEqual(["Episode 7", "Episode 07"]);
  });

  it("gives the fifth cast member echo again, and no cast without headings or section", () => {
    const cast = ["A", "B", "C", "D", "E"].map((name) => `### **${name}**\n${name} is here.`).join("\n");
    const withCast = (section: string) => `# THE MAIN CHARACTERS\n${section}\n# THE BIG SEASON MESSAGE\nx`;
    expect(buildSeasonCast(withCast(cast)).map((character) => character.voiceId)).toEqual(["echo", "coral", "ash", "onyx", "echo"]);
    expect(buildSeasonCast(withCast("Just prose about everyone."))).toEqual([]);
    expect(buildSeasonCast("### **Maya**\nNo cast heading above.")).toEqual([]);
    expect(() => buildSeasonCast(withCast("### **   **\nNobody."))).toThrow(new PageError("Enter a character name."));
  });

  it("ends the last episode at the closing marker, an earlier one at the next heading", () => {
    const text = `# SERIES 2: **Tides**\n${"Free text. ".repeat(10)}\n# EPISODE 1\nFirst body of the season.\n# WHY I THINK THIS SERIES WORKS\nstill episode one\n# EPISODE 2\nSecond body of the season.\n# WHY I THINK THIS SERIES WORKS\nNot part of it.`;
    const { episodes } = importSeasonOutline(text);
    expect(episodes[0]?.idea).toBe("First body of the season.\nWHY I THINK THIS SERIES WORKS\nstill episode one");
    expect(episodes[1]?.idea).toBe("Second body of the season.");
  });

  it("cuts long texts at whole characters, never inside an emoji", () => {
    // Each text ends with an emoji straddling its limit: 12,000 units for the idea, 200 for a
    // cast member's role line, 600 for the description (role line, line feed, text) in the prompt.
    const idea = `${"i".repeat(11_999)}😀 and more`;
    const role = `${"r".repeat(199)}🎬 more`;
    const text = `# SERIES 2: **Tides**\n${"Free text. ".repeat(10)}\n# THE MAIN CHARACTERS\n### **Maya**\n${role}\n${"d".repeat(392)}🌊${"d".repeat(400)}\n# THE BIG SEASON MESSAGE\nx\n# EPISODE 1\n${idea}\n`;
    const { series, episodes } = importSeasonOutline(text);
    expect(episodes[0]?.idea).toBe("i".repeat(11_999));
    expect(series.characters[0]?.role).toBe("r".repeat(199));
    const prompt = series.characters[0]?.canonicalPrompt ?? "";
    expect(prompt.endsWith("d".repeat(198))).toBe(true);
    expect(prompt.length).toBe("Maya, expressive clean-lined stick figure; ".length + 599);
    const lone = /[\uD800-\uDBFF](?![\uDC00-\uDFFF])|(?<![\uD800-\uDBFF])[\uDC00-\uDFFF]/;
    for (const cut of [episodes[0]!.idea, series.characters[0]!.role, prompt]) expect(lone.test(cut)).toBe(false);
    expect(() => parseSeries(series)).not.toThrow();
  });

  it("fails as a whole when one episode body is too short", () => {
    failsWith(() => importSeasonOutline(`${outline(2)}\n# EPISODE 3\nToo short`), "Describe the episode idea in at least 12 characters.");
  });

  it.each([
    ["a third title of 250 characters", SEASON_OUTLINE.replace("The Last Ferry", "L".repeat(250)), "The episode title is longer than 200 characters."],
    ["a premise of 12,001 characters", SEASON_OUTLINE.replace("Every night matters.", "p".repeat(12_001)), "The premise is longer than 12,000 characters."],
    ["a genre of 501 characters", SEASON_OUTLINE.replace("Cozy maritime adventure", "g".repeat(501)), "The tone is longer than 500 characters."],
  ])("fails as a whole with %s, as saving that record would", (_case, text, message) => {
    failsWith(() => importSeasonOutline(text), message);
  });

  it.each([
    ["carriage returns alone", "\r"],
    ["line separators", "\u2028"],
    ["paragraph separators", "\u2029"],
  ])("reads an outline written with %s as with line feeds", (_case, lineEnd) => {
    const view = ({ series, episodes }: ReturnType<typeof importSeasonOutline>) => ({
      premise: series.premise,
      cast: series.characters.map(({ name, role, personality }) => [name, role, personality]),
      episodes: episodes.map(({ title, idea }) => [title, idea]),
    });
    expect(view(importSeasonOutline(SEASON_OUTLINE.replace(/\n/g, lineEnd)))).toEqual(view(importSeasonOutline(SEASON_OUTLINE)));
  });
});

function importedEpisode(overrides: Partial<Episode> = {}): Episode {
  return episodeFixture({ title: "The First Storm", project: projectFixture({ name: "The First Storm" }), ...overrides });
}

/** `length` characters of speech ("la la la"), never ending in a blank. */
const speech = (length: number) => "la ".repeat(length).slice(0, length).replace(/ $/, "a");

/** A screenplay with the given section times, padded with Maya's last speech to the given length. */
function screenplay(times: string[], options: { length?: number; runtime?: string } = {}): string {
  const head = `## Episode 4 - "Padding"\n${options.runtime ? `**Target runtime:** ${options.runtime}\n` : ""}`;
  const body = times.map((time, i) => `### ${time} — Part ${i + 1}\nMAYA: Line ${i + 1}.`).join("\n");
  const text = `${head}${body}\n`;
  return text + speech(Math.max(0, (options.length ?? 600) - text.length));
}

describe("importScreenplay", () => {
  it("locks the screenplay, resets every checkpoint and clears the final", () => {
    const episode = importedEpisode({
      status: "failed",
      currentStage: "voice",
      lastError: "Voice timing mismatch",
      finalVideoPath: "/v.mp4",
      finalVideoPolicy: "jpeg-pc-to-bt709-tv-v1",
      thumbnailPath: "/t.png",
      youtubeVideoId: "abc",
      youtubeUrl: "https://youtu.be/abc",
      actualCostCents: 120,
      approvedBudgetCents: 900,
      cloudCostReceipts: [{ jobId: "j", estimatedAccruedCostCents: 40 }],
      autoAdvance: false,
    });
    const imported = importScreenplay(episode, SCREENPLAY, seriesFixture());
    expect(imported).toMatchObject({
      title: "The First Storm",
      idea: "Produce the locked authored screenplay “The First Storm” without changing its dialogue, story beats, or ending.",
      targetDurationSeconds: 90,
      status: "ready",
      currentStage: "idea",
      estimatedCostCents: 63,
      approvedBudgetCents: 900,
      actualCostCents: 120,
      cloudCostReceipts: [{ jobId: "j", estimatedAccruedCostCents: 40 }],
      autoAdvance: false,
      updatedAt: NOW,
    });
    for (const key of ["finalVideoPath", "finalVideoPolicy", "thumbnailPath", "youtubeVideoId", "youtubeUrl", "lastError"]) {
      expect(key in imported).toBe(false);
    }
    expect(imported.project).toMatchObject({
      name: "The First Storm",
      topic: "The First Storm",
      targetDurationSeconds: 90,
      currentStage: "script",
      scenes: [],
      renderDraft: { scenes: [] },
      updatedAt: NOW,
    });
    expect(imported.project.script).toEqual([
      { id: expect.any(String), kind: "main", title: "Authoritative authored screenplay", content: SCREENPLAY.trim(), locked: true, version: 1 },
    ]);
    expect(imported.steps.map((step) => [step.stage, step.status, step.attempt, step.message])).toEqual([
      ["idea", "pending", 0, ""],
      ["clarifying", "pending", 0, ""],
      ["planning", "pending", 0, "Rebuilding the incompatible outline-based plan from all 2 timed screenplay sections; prior spend remains recorded."],
      ["characters", "pending", 0, "No reusable character references were found; required references will be generated from the Series Bible."],
      ["assets", "pending", 0, "Rebuilding incompatible scene assets from the corrected full-screenplay shot plan."],
      ["voice", "pending", 0, "Rebuilding voice from the complete authored dialogue and screenplay timing."],
      ["editing", "pending", 0, "Rebuilding the edit from corrected scenes and voice; the incompatible earlier cut was cleared."],
      ["quality-control", "pending", 0, "Waiting to validate the rebuilt full-screenplay cut."],
      ["thumbnail", "pending", 0, "Waiting for the validated rebuilt cut before creating its thumbnail."],
      ["uploading", "pending", 0, "Waiting for approval of the rebuilt final cut; nothing was uploaded by this correction."],
      ["complete", "pending", 0, ""],
    ]);
    expect(() => parseEpisode(imported)).not.toThrow();
    expect(episode.status).toBe("failed");
  });

  it("raises the approved budget to the new cap but never lowers it", () => {
    const cheap = importScreenplay(importedEpisode({ approvedBudgetCents: 100 }), screenplay(["0:00-5:00", "5:00-10:00"]));
    expect(cheap).toMatchObject({ targetDurationSeconds: 600, approvedBudgetCents: 500, estimatedCostCents: 270 });
  });

  it("accepts exactly 500 characters and refuses 499", () => {
    const exact = screenplay(["0:00-0:30", "0:30-1:00"], { length: 500 });
    expect(exact.length).toBe(500);
    expect(importScreenplay(importedEpisode(), exact).targetDurationSeconds).toBe(60);
    failsWith(() => importScreenplay(importedEpisode(), exact.slice(0, 499)), "A screenplay must contain between 500 and 100,000 characters.");
    failsWith(() => importScreenplay(importedEpisode(), "x".repeat(100_001)), "A screenplay must contain between 500 and 100,000 characters.");
  });

  it.each([
    ["touching sections", ["0:00-0:30", "0:30-1:00"], {}, null],
    ["en dash ranges", ["0:00–0:30", "0:40–1:00"], {}, null],
    ["overlapping sections", ["0:00-0:30", "0:20-1:00"], {}, "Screenplay timestamps must be ordered and non-overlapping."],
    ["an empty section", ["0:00-0:30", "0:30-0:30"], {}, "Screenplay timestamps must be ordered and non-overlapping."],
    ["an invalid time", ["0:00-0:30", "0:30-1:75"], {}, "Invalid screenplay timestamp: 1:75"],
    ["a single section", ["0:00-0:30"], {}, "The screenplay needs at least two timed sections."],
    ["a runtime shorter than the sections", ["0:00-0:30", "0:30-2:00"], { runtime: "1.5 minutes" }, "Target runtime must include every timed section and stay under 60 minutes."],
    ["a runtime over 60 minutes", ["0:00-0:30", "0:30-2:00"], { runtime: "61 minutes" }, "Target runtime must include every timed section and stay under 60 minutes."],
    ["a runtime of 10 seconds", ["0:00-0:05", "0:05-0:10"], {}, "Episode duration must be between 15 seconds and 60 minutes."],
  ] as const)("handles %s", (_case, times, options, failure) => {
    const run = () => importScreenplay(importedEpisode(), screenplay([...times], options));
    if (failure === null) expect(run).not.toThrow();
    else failsWith(run, failure);
  });

  it("takes the runtime from the target line, else the last section's end", () => {
    expect(importScreenplay(importedEpisode(), screenplay(["0:00-0:30", "0:30-1:00"], { runtime: "1.5 minutes" })).targetDurationSeconds).toBe(90);
    expect(importScreenplay(importedEpisode(), screenplay(["0:00-0:30", "0:30-1:00"], { runtime: "1 minute" })).targetDurationSeconds).toBe(60);
    expect(importScreenplay(importedEpisode(), screenplay(["0:00-0:30", "0:30-1:10"])).targetDurationSeconds).toBe(70);
  });

  it.each([
    ["carriage returns alone", "\r"],
    ["line separators", "\u2028"],
    ["paragraph separators", "\u2029"],
    ["carriage returns and line feeds", "\r\n"],
  ])("stores a screenplay written with %s with line feeds", (_case, lineEnd) => {
    const imported = importScreenplay(importedEpisode(), SCREENPLAY.replace(/\n/g, lineEnd));
    expect(imported.project.script[0]?.content).toBe(SCREENPLAY.trim());
  });

  it("counts a timed heading as the voice plan does: indented, and with or without a section name", () => {
    const text = `## Episode 4 - "Headings"\n  ### 0:00-0:30 — Indented\nMAYA: ${speech(250)}\n### 0:30-1:00 —\nMAYA: ${speech(250)}\n`;
    const imported = importScreenplay(importedEpisode(), text);
    expect(imported.steps.find((step) => step.stage === "planning")?.message).toBe(
      "Rebuilding the incompatible outline-based plan from all 2 timed screenplay sections; prior spend remains recorded.",
    );
  });

  it.each([
    ["an indented heading running backwards", SCREENPLAY.replace("### 0:30–1:30", "  ### 0:20-0:10 — Flash\n\n### 0:30–1:30"), "Screenplay timestamps must be ordered and non-overlapping."],
    ["a nameless heading ending at 0:75", `${SCREENPLAY}\n### 0:10-0:75 —`, "Invalid screenplay timestamp: 0:75"],
    [
      "nothing the voice plan can speak",
      `## Episode 4 - "Quiet"\n### 0:00-0:30 — One\n${"THE WIND HOWLS.\n".repeat(20)}### 0:30-1:00 — Two\n${"THE LAMP STAYS DARK.\n".repeat(20)}`,
      "The authored screenplay does not contain recognizable character dialogue cues.",
    ],
    [
      "two lines of dialogue for ten minutes",
      `${screenplay(["0:00-5:00", "5:00-10:00"], { length: 0 })}\n${"THE STORM ROARS ON.\n".repeat(30)}`,
      "Only about 2 seconds of dialogue were extracted from this 10-minute screenplay. Check its character cue formatting before generating voice.",
    ],
    ["more words than a minute holds", screenplay(["0:00-0:30", "0:30-1:00"], { length: 900 }), "The extracted dialogue is too long for the episode target runtime."],
    [
      "a speech of 3,501 characters",
      screenplay(["0:00-30:00", "30:00-60:00"], { length: 0 }) + speech(3_501),
      "A single voice passage exceeds the safe segment limit.",
    ],
    ["a title of 201 characters", SCREENPLAY.replace("The First Storm", "T".repeat(201)), "The episode title is longer than 200 characters."],
  ])("refuses a screenplay with %s before anything is saved", (_case, text, message) => {
    failsWith(() => importScreenplay(importedEpisode(), text), message);
  });

  it("needs an Episode heading with a title", () => {
    failsWith(() => importScreenplay(importedEpisode(), screenplay(["0:00-0:30", "0:30-1:00"]).replace("## Episode 4", "## Part 4")), "The screenplay needs an Episode heading with a title.");
  });

  it("merges the episode cast with the series cast and pools reference images", () => {
    const episode = importedEpisode({
      project: projectFixture({
        name: "The First Storm",
        characters: [
          characterFixture({ id: "e-maya", name: "Maya", referenceImagePaths: ["/refs/maya-1.png", "/refs/shared.png"] }),
          characterFixture({ id: "e-ghost", name: "Ghost", referenceImagePaths: [] }),
        ],
      }),
    });
    const series = seriesFixture({
      characters: [
        characterFixture({ id: "s-maya", name: "máyá", role: "Keeper", voiceId: "echo", referenceImagePaths: ["/refs/shared.png", "/refs/maya-2.png"] }),
        characterFixture({ id: "s-jonah", name: "Jonah" }),
      ],
    });
    const imported = importScreenplay(episode, SCREENPLAY, series);
    expect(imported.project.characters.map(({ id, name, role, voiceId, referenceImagePaths }) => ({ id, name, role, voiceId, referenceImagePaths }))).toEqual([
      { id: "s-maya", name: "máyá", role: "Keeper", voiceId: "echo", referenceImagePaths: ["/refs/maya-1.png", "/refs/shared.png", "/refs/maya-2.png"] },
      { id: "e-ghost", name: "Ghost", role: "Lighthouse keeper", voiceId: "coral", referenceImagePaths: [] },
    ]);
    expect(imported.steps.find((step) => step.stage === "characters")?.message).toBe(
      "Retained 1 reusable character reference (3 images); only missing references will be generated.",
    );
    expect(summarizeReusableReferences(imported)).toEqual({ spentCents: 0, characterCount: 1, referenceImageCount: 3 });
  });

  it("copies the series cast when the episode has none", () => {
    const series = seriesFixture({ characters: [characterFixture({ referenceImagePaths: ["/a.png"] }), characterFixture({ id: "b", name: "Bo", referenceImagePaths: ["/b.png"] })] });
    const imported = importScreenplay(importedEpisode(), SCREENPLAY, series);
    expect(imported.project.characters).toEqual(series.characters);
    expect(imported.project.characters[0]).not.toBe(series.characters[0]);
    expect(imported.steps[3]?.message).toBe("Retained 2 reusable character references (2 images); only missing references will be generated.");
  });
});

describe("screenplayImportBanner", () => {
  it("asks an imported, unplanned episode for its screenplay", () => {
    expect(screenplayImportBanner(importedEpisode())).toEqual({
      kind: "import-screenplay",
      title: "This imported episode has an outline, not a production screenplay.",
      detail: "Import the authored, timed screenplay before planning so dialogue, scene timing, jokes, and the ending remain authoritative.",
    });
    expect(screenplayImportBanner(importScreenplay(importedEpisode(), SCREENPLAY))).toBeNull();
    expect(screenplayImportBanner(createEpisode(seriesFixture(), "A fresh idea of enough length", 60))).toBeNull();
  });

  it.each([
    ["voice", "Voice DURATION MISMATCH detected", true],
    ["editing", "Narration drift exceeded the limit", true],
    ["voice", "HTTP status 500", false],
    ["thumbnail", "Audio stream missing", false],
  ] as const)("for a failed %s step with %j shows the timing message: %s", (stage, lastError, shown) => {
    const episode = episodeFixture({ status: "failed", currentStage: stage, lastError, project: projectFixture({ name: "Planned name" }) });
    const banner = screenplayImportBanner(episode);
    expect(banner?.title ?? null).toBe(shown ? "The voice and edit timing need a better source screenplay." : null);
    if (shown) {
      expect(banner?.detail).toBe(
        "Import the corrected timed screenplay. Quorvane will preserve prior spend, clear incompatible media checkpoints, and restart from planning instead of repeating the broken edit.",
      );
    }
  });
});
