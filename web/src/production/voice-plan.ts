// The voice plan: the passages of an episode's narration, the voice of each, a source revision
// that identifies exactly this script and cast, and a check of the spoken length against the
// runtime. With an authored screenplay every dialogue line is spoken in its character's voice,
// plus as much narrated action as each timed section has room for; otherwise every script line
// is narrated. Pure.
import type { VoiceSegment } from "../bridge/command-records";
import { PageError } from "../records/errors";
import type { VoiceId } from "../records/enums";
import type { Character, Episode, ScriptSection, Series } from "../records/schemas";
import { AUTHORED_SCREENPLAY_TITLE } from "./checkpoints";
import { matchTimedHeading, parseScreenplayTimestamp, screenplayLines } from "./screenplay-text";

export interface VoicePlan {
  /** "voice-" and 8 lower-case hexadecimal digits. */
  sourceRevision: string;
  segments: VoiceSegment[];
  spokenWordCount: number;
  estimatedDurationSeconds: number;
  coverageRatio: number;
}

export interface ScreenplayLine {
  kind: "dialogue" | "action";
  /** The normalised speaker name; NARRATOR for action. */
  speaker: string;
  text: string;
  selected: boolean;
}

export interface ScreenplaySection {
  durationSeconds: number;
  lines: ScreenplayLine[];
}

export interface SpeakerCue {
  speaker: string;
  inlineText: string;
}

export const SEGMENT_CHARACTER_LIMIT = 3_500;
export const DEFAULT_VOICE: VoiceId = "cedar";
export const NARRATOR_VOICE: VoiceId = "cedar";
export const NARRATOR = "NARRATOR";

const SPEAKER_NAME_FORM = /^[A-Z][A-Z0-9 .()/'&-]{1,50}$/;
const NAME_CHARACTERS = String.raw`[A-Z][A-Z0-9 .()/'&-]*`;
const BOLD_CUE = /^\*\*([^*]+)\*\*\s*:?[ \t]*(.*)$/;
const COLON_CUE = new RegExp(String.raw`^(${NAME_CHARACTERS}):[ \t]*(\S.*)$`);
const BARE_CUE = new RegExp(String.raw`^(${NAME_CHARACTERS}:?)$`);
const SINGLE_BOLD_SPAN = /^\*\*[^*]+\*\*$/;
const PARENTHETICAL = /^\([\s\S]{1,100}\)$/;
const NON_SPEAKER_PREFIXES = [
  "TITLE CARD",
  "END CARD",
  "CUT TO",
  "FADE",
  "MONTAGE",
  "THE BEACON",
  "KEEP THE LIGHT",
  "DO NOT",
  "ORIGINAL CROSSING",
  "RECONSTRUCTION",
  "PRIMARY CABLE",
];
const TRANSITION_WORDS = new Set(["CUT TO", "FADE TO", "SMASH CUT", "TITLE CARD", "END CARD", "NEXT EPISODE", "BEAT", "PAUSE", "WAIT", "BEAT.", "PAUSE.", "WAIT."]);

export function stripInlineMarkdown(text: string): string {
  return text.replace(/\*\*/g, "").replace(/[_`>#]/g, "").trim();
}

// Only a "(" can start a match and only one group can end the text, so this never rescans a run of
// blanks; the white space before the group is trimmed separately (trimEnd takes exactly \s).
const TRAILING_PARENTHETICAL = /\([^()]*\)\s*$/;

/** Drops one trailing parenthetical (MAYA (V.O.) becomes MAYA) and collapses white space. */
export function normalizeSpeakerName(text: string): string {
  const group = TRAILING_PARENTHETICAL.exec(text);
  const name = group === null ? text : text.slice(0, group.index).trimEnd();
  return name.replace(/\s+/g, " ").trim();
}

export function countWords(text: string): number {
  return text.split(/\s+/).filter((piece) => piece !== "").length;
}

/** Scene headings, transitions and the screenplay's signage are never speakers. */
export function isNonSpeakerCue(name: string): boolean {
  if (/^(?:INT|EXT|EST|INT\/EXT)\./.test(name) || /^SECTION \d/.test(name)) return true;
  return NON_SPEAKER_PREFIXES.some((prefix) => name.startsWith(prefix));
}

export function matchSpeakerCue(line: string, knownNames: ReadonlySet<string>): SpeakerCue | null {
  let form: "bold" | "colon" | "bare";
  let match = BOLD_CUE.exec(line);
  if (match !== null) form = "bold";
  else if ((match = COLON_CUE.exec(line)) !== null) form = "colon";
  else if ((match = BARE_CUE.exec(line)) !== null) form = "bare";
  else return null;
  const speaker = normalizeSpeakerName(match[1]!.replace(/:\s*$/, ""));
  if (!SPEAKER_NAME_FORM.test(speaker) || isNonSpeakerCue(speaker)) return null;
  if (form === "bare" && !knownNames.has(speaker.toLowerCase())) return null;
  return { speaker, inlineText: form === "bare" ? "" : stripInlineMarkdown(match[2] ?? "") };
}

export function isActionLine(rawLine: string, cleanedLine: string): boolean {
  if (cleanedLine === "") return false;
  if (/^#{1,6}\s/.test(rawLine) || /^-{3,}$/.test(rawLine)) return false;
  if (PARENTHETICAL.test(cleanedLine)) return false;
  if (TRANSITION_WORDS.has(cleanedLine.toUpperCase())) return false;
  if (SINGLE_BOLD_SPAN.test(rawLine)) return false;
  const letters = cleanedLine.match(/[A-Za-z]/g) ?? [];
  // An all-capitals line is a heading or a sound cue, not narration.
  if (letters.length >= 3 && letters.every((letter) => letter >= "A" && letter <= "Z")) return false;
  return letters.length > 0;
}

/** The lower-case names of the cast, also with everything but a-z and 0-9 removed. */
function knownNamesOf(characters: readonly Pick<Character, "name">[]): Set<string> {
  const names = new Set<string>();
  for (const character of characters) {
    const lower = character.name.toLowerCase();
    names.add(lower);
    names.add(lower.replace(/[^a-z0-9]/g, ""));
  }
  return names;
}

/** Round half up of duration × 2.5 words a second × 72 %, in whole words. */
function wordCapacity(durationSeconds: number): number {
  return Math.floor((durationSeconds * 18 + 5) / 10);
}

/** Every dialogue line, and the action lines that fit each section's word budget, in text order. */
export function parseScreenplayLines(
  text: string,
  characters: readonly Pick<Character, "name">[],
  targetDurationSeconds: number,
): ScreenplayLine[] {
  const knownNames = knownNamesOf(characters);
  const sections: ScreenplaySection[] = [{ durationSeconds: targetDurationSeconds, lines: [] }];
  let speaker: string | null = null;
  for (const rawLine of screenplayLines(text)) {
    const line = rawLine.trim();
    const section = sections[sections.length - 1]!;
    const timed = matchTimedHeading(line);
    if (timed !== null) {
      const start = parseScreenplayTimestamp(timed.start);
      const end = parseScreenplayTimestamp(timed.end);
      // The opening section is dropped when nothing came before the first timed heading.
      if (sections.length === 1 && section.lines.length === 0) sections.pop();
      sections.push({ durationSeconds: Math.max(1, end - start), lines: [] });
      speaker = null;
      continue;
    }
    const cue = matchSpeakerCue(line, knownNames);
    if (cue !== null) {
      speaker = cue.speaker;
      if (cue.inlineText !== "") section.lines.push({ kind: "dialogue", speaker, text: cue.inlineText, selected: true });
      continue;
    }
    if (SINGLE_BOLD_SPAN.test(line) || line === "") {
      speaker = null;
      continue;
    }
    const cleaned = stripInlineMarkdown(line);
    if (speaker !== null) {
      // A stage direction such as (quietly) is skipped without ending the speech.
      if (cleaned !== "" && !PARENTHETICAL.test(cleaned)) section.lines.push({ kind: "dialogue", speaker, text: cleaned, selected: true });
      continue;
    }
    if (isActionLine(line, cleaned)) section.lines.push({ kind: "action", speaker: NARRATOR, text: cleaned, selected: false });
  }

  const result: ScreenplayLine[] = [];
  for (const section of sections) {
    const dialogueWords = section.lines
      .filter((line) => line.kind === "dialogue")
      .reduce((total, line) => total + countWords(line.text), 0);
    const room = wordCapacity(section.durationSeconds) - dialogueWords;
    let narrated = 0;
    for (const line of section.lines) {
      if (line.kind === "action") {
        // The line that crosses the budget is still spoken; none after it.
        if (narrated >= room) continue;
        narrated += countWords(line.text);
        result.push({ ...line, selected: true });
      } else {
        result.push(line);
      }
    }
  }
  return result;
}

/** The voice of a cue's speaker: the first cast member named in it (MAYA AND JONAH, MAYA/JONAH), else cedar. */
export function voiceForSpeaker(speaker: string, characters: readonly Pick<Character, "name" | "voiceId">[]): VoiceId {
  const parts = normalizeSpeakerName(speaker)
    .split(/\s*(?:\/|&|\bAND\b)\s*/i)
    .map((part) => part.trim().toLowerCase());
  const match = characters.find((character) => parts.includes(character.name.toLowerCase()));
  return match?.voiceId ?? DEFAULT_VOICE;
}

/** Joins consecutive lines of one voice into segments of at most `limit` UTF-16 units. */
export function segmentVoiceLines(lines: readonly VoiceSegment[], limit: number = SEGMENT_CHARACTER_LIMIT): VoiceSegment[] {
  const segments: VoiceSegment[] = [];
  let open: VoiceSegment | null = null;
  for (const line of lines) {
    const text = line.text.trim();
    if (text === "") continue;
    if (text.length > limit) throw new PageError("A single voice passage exceeds the safe segment limit.");
    const candidate: string = open === null ? text : `${open.text}\n\n${text}`;
    if (open !== null && (candidate.length > limit || open.voice !== line.voice)) {
      segments.push(open);
      open = { text, voice: line.voice };
    } else {
      open = { text: candidate, voice: line.voice };
    }
  }
  if (open !== null) segments.push(open);
  return segments;
}

/** 32-bit FNV-1a over UTF-16 code units, as 8 lower-case hexadecimal digits. */
export function fnv1aHex(text: string): string {
  let hash = 2166136261;
  for (let i = 0; i < text.length; i += 1) {
    hash ^= text.charCodeAt(i);
    hash = Math.imul(hash, 16777619) >>> 0;
  }
  return hash.toString(16).padStart(8, "0");
}

const roundHalfUp = (numerator: number, denominator: number) => Math.floor((2 * numerator + denominator) / (2 * denominator));

export function buildVoicePlan(episode: Episode, series: Pick<Series, "characters">): VoicePlan {
  const target = episode.targetDurationSeconds;
  const cast = series.characters;
  const screenplay = episode.project.script.find((section) => section.locked && section.title === AUTHORED_SCREENPLAY_TITLE);
  const sources: ScriptSection[] = screenplay !== undefined ? [screenplay] : episode.project.script;

  let lines: VoiceSegment[];
  if (screenplay !== undefined) {
    lines = parseScreenplayLines(screenplay.content, cast, target).map((line) => ({
      text: line.text,
      voice: line.kind === "action" ? NARRATOR_VOICE : voiceForSpeaker(line.speaker, cast),
    }));
    if (lines.length === 0) throw new PageError("The authored screenplay does not contain recognizable character dialogue cues.");
  } else {
    lines = sources.flatMap((section) =>
      section.content
        .split(/\r?\n/)
        .map(stripInlineMarkdown)
        .filter((text) => text !== "")
        .map((text) => ({ text, voice: NARRATOR_VOICE })),
    );
  }

  const segments = segmentVoiceLines(lines);
  if (segments.length === 0) throw new PageError("The saved script does not contain any speakable dialogue.");
  const spokenWordCount = lines.reduce((total, line) => total + countWords(line.text), 0);
  const estimatedDurationSeconds = Math.ceil((spokenWordCount * 2) / 5);

  if (screenplay !== undefined) {
    const minimum = Math.min(30, Math.max(3, roundHalfUp(target, 20)));
    if (estimatedDurationSeconds < minimum) {
      throw new PageError(
        `Only about ${estimatedDurationSeconds} seconds of dialogue were extracted from this ${roundHalfUp(target, 60)}-minute screenplay. Check its character cue formatting before generating voice.`,
      );
    }
  }
  // Longer than 110 % of the runtime plus 15 seconds.
  if (estimatedDurationSeconds * 10 > target * 11 + 150) {
    throw new PageError("The extracted dialogue is too long for the episode target runtime.");
  }

  const revision = `${sources.map((section) => `${section.id}:${section.version}:${section.content}`).join("\n")}\n${cast
    .map((character) => `${character.name}:${character.voiceId}`)
    .join("\n")}`;
  return {
    sourceRevision: `voice-${fnv1aHex(revision)}`,
    segments,
    spokenWordCount,
    estimatedDurationSeconds,
    coverageRatio: roundHalfUp(estimatedDurationSeconds * 1000, target) / 1000,
  };
}
