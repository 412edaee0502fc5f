// Season outlines and timed screenplays written elsewhere, turned into records. The native side
// only reads the file (read_season_outline); all parsing happens here. Nothing is saved here, but
// every record is checked as its save will check it, so an import fails before its first save.
import { nowIso, newId } from "../records/clock";
import { PageError } from "../records/errors";
import { checkEpisode, checkSeries } from "../records/record-problems";
import { cutToUtf16Limit } from "../records/text";
import type { Character, Episode, EpisodeStep, Series } from "../records/schemas";
import type { EpisodeStage, VoiceId } from "../records/enums";
import { createCharacter, createEpisode, createSeries, episodeStageOrder } from "./builders";
import { estimateEpisodeCost } from "./cost-estimate";
import { AUTHORED_SCREENPLAY_TITLE, needsScreenplay } from "./checkpoints";
import { matchTimedHeading, normalizeLineEnds, parseScreenplayTimestamp, screenplayLines } from "./screenplay-text";
import { buildVoicePlan } from "./voice-plan";

export { parseScreenplayTimestamp };

export interface SeasonImport {
  series: Series;
  episodes: Episode[];
}

export interface ReusableReferenceSummary {
  spentCents: number;
  characterCount: number;
  referenceImageCount: number;
}

export interface ImportBanner {
  kind: "import-screenplay";
  title: string;
  detail: string;
}

export const SEASON_EPISODE_LIMIT = 50;
const IMPORTED_EPISODE_SECONDS = 600;
const IDEA_LIMIT = 12_000;
const CAST_VOICES: readonly VoiceId[] = ["echo", "coral", "ash", "onyx"];

// Inside a heading, "white space" never crosses a line.
const WS = String.raw`[^\S\n]`;
const SERIES_HEADING = new RegExp(String.raw`^# SERIES${WS}+\d+${WS}*:${WS}*\*\*(.+?)\*\*${WS}*$`, "m");
const SEASON_HEADING = new RegExp(String.raw`^###${WS}+Season${WS}+[A-Za-z0-9_]+${WS}*:${WS}*\*\*(.+?)\*\*${WS}*$`, "m");
const PREMISE_START = new RegExp(String.raw`^### The premise${WS}*$`, "m");
const PREMISE_END = new RegExp(String.raw`^---${WS}*$`, "m");
const STYLE_LINE = /^\*\*Style:\*\*(.*)$/m;
const GENRE_LINE = /^\*\*Genre:\*\*(.*)$/m;
const CAST_START = new RegExp(String.raw`^# THE MAIN CHARACTERS${WS}*$`, "m");
const CAST_END = new RegExp(String.raw`^# THE BIG SEASON MESSAGE${WS}*$`, "m");
const CHARACTER_HEADING = new RegExp(String.raw`^###${WS}+\*\*(.+?)\*\*${WS}*$`, "gm");
const EPISODE_HEADING = new RegExp(String.raw`^# EPISODE${WS}+(\d+)${WS}*$`, "gm");
const EPISODE_TITLE = new RegExp(String.raw`^#${WS}+\*\*["“”](.+?)["“”]\*\*${WS}*$`, "m");
const SEASON_END_MARKER = "\n# WHY I THINK THIS SERIES WORKS";

const SCREENPLAY_HEADING = new RegExp(String.raw`^##${WS}+Episode${WS}+\d+${WS}+[—-]${WS}+["“”](.+?)["“”]${WS}*$`, "m");
const TARGET_RUNTIME = new RegExp(String.raw`^\*\*Target runtime:\*\*${WS}*(\d+(?:\.\d+)?)${WS}+minutes?$`, "m");

export const SCREENPLAY_MIN_LENGTH = 500;
export const SCREENPLAY_MAX_LENGTH = 100_000;
const RUNTIME_LIMIT_SECONDS = 3_600;

/** Every line end (CR LF, CR, and the Unicode line and paragraph separators) made LF, then trimmed. */
export function normalizeImportText(text: string): string {
  return normalizeLineEnds(text).trim();
}

export function stripMarkdown(text: string): string {
  return text
    .replace(/^#+\s*/gm, "")
    .replace(/[*_>`]/g, "")
    .replace(/\n{3,}/g, "\n\n")
    .trim();
}

/** The trimmed text after the first match of `start` up to the first match of `end` after it (or the end). */
export function textBetweenHeadings(text: string, start: RegExp, end: RegExp): string {
  const opening = firstMatch(start, text);
  if (opening === null) return "";
  const rest = text.slice(opening.index + opening[0].length);
  const closing = firstMatch(end, rest);
  return (closing === null ? rest : rest.slice(0, closing.index)).trim();
}

function firstMatch(pattern: RegExp, text: string): RegExpExecArray | null {
  const fresh = new RegExp(pattern.source, pattern.flags.replace("g", ""));
  return fresh.exec(text);
}

function allMatches(pattern: RegExp, text: string): RegExpExecArray[] {
  const flags = pattern.flags.includes("g") ? pattern.flags : `${pattern.flags}g`;
  return [...text.matchAll(new RegExp(pattern.source, flags))];
}

/** The locked recurring cast of the outline's cast section. */
export function buildSeasonCast(outline: string): Character[] {
  const section = textBetweenHeadings(outline, CAST_START, CAST_END);
  const headings = allMatches(CHARACTER_HEADING, section);
  return headings.map((heading, position) => {
    const next = headings[position + 1];
    const description = stripMarkdown(section.slice(heading.index + heading[0].length, next?.index ?? section.length));
    const character = createCharacter(heading[1]!);
    const firstLine = description.split("\n").find((line) => line.trim() !== "")?.trim();
    return {
      ...character,
      role: firstLine === undefined ? "Recurring character" : cutToUtf16Limit(firstLine, 200),
      personality: description,
      voiceId: CAST_VOICES[position % CAST_VOICES.length]!,
      canonicalPrompt: `${character.name}, expressive clean-lined stick figure; ${cutToUtf16Limit(description, 600)}`,
      locked: true,
    };
  });
}

/** One series with its locked cast and up to 50 episodes, in outline order. */
export function importSeasonOutline(input: string): SeasonImport {
  const text = normalizeImportText(input);
  if (text.length < 100) throw new PageError("The season outline is too short to import.");
  const seriesHeading = firstMatch(SERIES_HEADING, text);
  if (seriesHeading === null) throw new PageError('Add a heading such as "# SERIES 1: **Series Name**".');

  const seasonName = firstMatch(SEASON_HEADING, text)?.[1];
  const premise = stripMarkdown(textBetweenHeadings(text, PREMISE_START, PREMISE_END));
  const style = firstMatch(STYLE_LINE, text)?.[1]?.trim() ?? "";
  const genre = firstMatch(GENRE_LINE, text)?.[1]?.trim() ?? "";

  const created = createSeries(seriesHeading[1]!);
  const series: Series = {
    ...created,
    premise: [seasonName !== undefined ? `Season: ${seasonName}` : "", premise].filter((part) => part !== "").join("\n\n"),
    tone: genre !== "" ? genre : "Warm, clear, and cinematic",
    visualStyle: style !== "" ? style : "Editorial ink stick-figure animation",
    characters: buildSeasonCast(text),
  };

  const headings = allMatches(EPISODE_HEADING, text);
  if (headings.length === 0) throw new PageError("No episode headings were found in the season outline.");
  if (headings.length > SEASON_EPISODE_LIMIT) throw new PageError("A season import is limited to 50 episodes.");

  const episodes = headings.map((heading, position) => {
    const bodyStart = heading.index + heading[0].length;
    const next = headings[position + 1];
    let bodyEnd = next?.index ?? text.length;
    if (next === undefined) {
      const marker = text.indexOf(SEASON_END_MARKER, bodyStart);
      if (marker !== -1) bodyEnd = marker;
    }
    const body = text.slice(bodyStart, bodyEnd).trim();
    const idea = cutToUtf16Limit(stripMarkdown(body), IDEA_LIMIT);
    const episode = createEpisode(series, idea, IMPORTED_EPISODE_SECONDS);
    const title = firstMatch(EPISODE_TITLE, body)?.[1] ?? `Episode ${heading[1]}`;
    return { ...episode, title, project: { ...episode.project, name: title, topic: idea } };
  });
  // The season is stored whole or not at all: a record its save would refuse fails the import.
  checkSeries(series);
  for (const episode of episodes) checkEpisode(episode);
  return { series, episodes };
}

export function summarizeReusableReferences(episode: Episode): ReusableReferenceSummary {
  const withReferences = episode.project.characters.filter((character) => character.referenceImagePaths.length > 0);
  return {
    spentCents: episode.actualCostCents,
    characterCount: withReferences.length,
    referenceImageCount: withReferences.reduce((total, character) => total + character.referenceImagePaths.length, 0),
  };
}

const plural = (count: number) => (count === 1 ? "" : "s");

function sameName(a: string, b: string): boolean {
  return a.localeCompare(b, undefined, { sensitivity: "base" }) === 0;
}

/** The episode's cast merged with the series' cast: series fields win, reference images are pooled. */
function mergeCast(episodeCast: readonly Character[], seriesCast: readonly Character[]): Character[] {
  if (episodeCast.length === 0) return structuredClone([...seriesCast]);
  return episodeCast.map((character) => {
    // An empty id names no character, so it never matches.
    const match = seriesCast.find(
      (candidate) => (character.id !== "" && candidate.id === character.id) || sameName(candidate.name, character.name),
    );
    if (match === undefined) return character;
    return {
      ...structuredClone(match),
      referenceImagePaths: [...new Set([...character.referenceImagePaths, ...match.referenceImagePaths])],
    };
  });
}

function screenplayStepMessage(stage: EpisodeStage, sectionCount: number, references: ReusableReferenceSummary): string {
  switch (stage) {
    case "planning":
      return `Rebuilding the incompatible outline-based plan from all ${sectionCount} timed screenplay sections; prior spend remains recorded.`;
    case "characters": {
      const { characterCount: c, referenceImageCount: m } = references;
      return c === 0
        ? "No reusable character references were found; required references will be generated from the Series Bible."
        : `Retained ${c} reusable character reference${plural(c)} (${m} image${plural(m)}); only missing references will be generated.`;
    }
    case "assets":
      return "Rebuilding incompatible scene assets from the corrected full-screenplay shot plan.";
    case "voice":
      return "Rebuilding voice from the complete authored dialogue and screenplay timing.";
    case "editing":
      return "Rebuilding the edit from corrected scenes and voice; the incompatible earlier cut was cleared.";
    case "quality-control":
      return "Waiting to validate the rebuilt full-screenplay cut.";
    case "thumbnail":
      return "Waiting for the validated rebuilt cut before creating its thumbnail.";
    case "uploading":
      return "Waiting for approval of the rebuilt final cut; nothing was uploaded by this correction.";
    default:
      return "";
  }
}

/**
 * Locks an authored, timed screenplay into an episode and resets every checkpoint, so production
 * rebuilds from the screenplay while recorded spend and reusable character references stay.
 */
export function importScreenplay(episode: Episode, input: string, series?: Series | null): Episode {
  const text = normalizeImportText(input);
  if (text.length < SCREENPLAY_MIN_LENGTH || text.length > SCREENPLAY_MAX_LENGTH) {
    throw new PageError("A screenplay must contain between 500 and 100,000 characters.");
  }
  const heading = firstMatch(SCREENPLAY_HEADING, text);
  if (heading === null) throw new PageError("The screenplay needs an Episode heading with a title.");
  const title = heading[1]!;

  const sections = screenplayLines(text).flatMap((line) => matchTimedHeading(line) ?? []);
  if (sections.length < 2) throw new PageError("The screenplay needs at least two timed sections.");
  let runningEnd = 0;
  for (const section of sections) {
    const start = parseScreenplayTimestamp(section.start);
    const end = parseScreenplayTimestamp(section.end);
    if (start < runningEnd || end <= start) throw new PageError("Screenplay timestamps must be ordered and non-overlapping.");
    runningEnd = end;
  }

  const targetLine = firstMatch(TARGET_RUNTIME, text);
  const runtime = targetLine === null ? runningEnd : Math.round(Number(targetLine[1]) * 60);
  if (runtime < runningEnd || runtime > RUNTIME_LIMIT_SECONDS) {
    throw new PageError("Target runtime must include every timed section and stay under 60 minutes.");
  }
  const estimate = estimateEpisodeCost(runtime);

  const cast = mergeCast(episode.project.characters, series?.characters ?? []);
  const references = summarizeReusableReferences({ ...episode, project: { ...episode.project, characters: cast } });
  const steps: EpisodeStep[] = episodeStageOrder.map((stage) => ({
    stage,
    status: "pending",
    attempt: 0,
    message: screenplayStepMessage(stage, sections.length, references),
  }));

  const now = nowIso();
  const {
    finalVideoPath: _finalVideoPath,
    finalVideoPolicy: _finalVideoPolicy,
    thumbnailPath: _thumbnailPath,
    youtubeVideoId: _youtubeVideoId,
    youtubeUrl: _youtubeUrl,
    lastError: _lastError,
    ...kept
  } = episode;
  const imported: Episode = {
    ...kept,
    title,
    idea: `Produce the locked authored screenplay “${title}” without changing its dialogue, story beats, or ending.`,
    targetDurationSeconds: runtime,
    status: "ready",
    currentStage: "idea",
    approvedBudgetCents: Math.max(episode.approvedBudgetCents, estimate.recommendedCapCents),
    estimatedCostCents: estimate.expectedCents,
    project: {
      ...episode.project,
      name: title,
      topic: title,
      targetDurationSeconds: runtime,
      currentStage: "script",
      script: [{ id: newId(), kind: "main", title: AUTHORED_SCREENPLAY_TITLE, content: text, locked: true, version: 1 }],
      characters: cast,
      scenes: [],
      renderDraft: { scenes: [] },
      updatedAt: now,
    },
    steps,
    updatedAt: now,
  };
  // Refused now, not after the paid steps: what the episode's save or its narration would refuse.
  checkEpisode(imported);
  buildVoicePlan(imported, { characters: series?.characters ?? [] });
  return imported;
}

const TIMING_ERROR_WORDS = ["audio", "voice", "dialogue", "duration", "timing", "coher", "drift", "mismatch", "shorter", "longer"];

/** When the Episode Producer should ask for a screenplay import, and with which words. */
export function screenplayImportBanner(episode: Episode): ImportBanner | null {
  if (needsScreenplay(episode)) {
    return {
      kind: "import-screenplay",
      title: "This imported episode has an outline, not a production screenplay.",
      detail: "Import the authored, timed screenplay before planning so dialogue, scene timing, jokes, and the ending remain authoritative.",
    };
  }
  const error = (episode.lastError ?? "").toLowerCase();
  if (
    episode.status === "failed" &&
    (episode.currentStage === "voice" || episode.currentStage === "editing") &&
    TIMING_ERROR_WORDS.some((word) => error.includes(word))
  ) {
    return {
      kind: "import-screenplay",
      title: "The voice and edit timing need a better source screenplay.",
      detail:
        "Import the corrected timed screenplay. Quorvane will preserve prior spend, clear incompatible media checkpoints, and restart from planning instead of repeating the broken edit.",
    };
  }
  return null;
}
