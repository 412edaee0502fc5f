import { describe, expect, it } from "vitest";
import {
  buildVoicePlan,
  countWords,
  fnv1aHex,
  isActionLine,
  isNonSpeakerCue,
  matchSpeakerCue,
  normalizeSpeakerName,
  parseScreenplayLines,
  segmentVoiceLines,
  stripInlineMarkdown,
  voiceForSpeaker,
} from "./voice-plan";
import { PageError } from "../records/errors";
import type { Episode, ScriptSection } from "../records/schemas";
import type { VoiceSegment } from "../bridge/command-records";
import { characterFixture, episodeFixture, projectFixture, seriesFixture } from "../testing/fixtures";
import { SCREENPLAY } from "../testing/import-fixtures";

const cast = [characterFixture({ id: "j", name: "Jonah", voiceId: "ash" }), characterFixture({ id: "m", name: "Maya", voiceId: "coral" })];
const series = seriesFixture({ characters: cast });
const known = new Set(["maya", "jonah"]);

function screenplayEpisode(content: string, targetDurationSeconds = 90, extra: ScriptSection[] = []): Episode {
  const section: ScriptSection = { id: "sp", kind: "main", title: "Authoritative authored screenplay", content, locked: true, version: 1 };
  return episodeFixture({ targetDurationSeconds, project: projectFixture({ script: [...extra, section] }) });
}

function plainEpisode(contents: string[], targetDurationSeconds = 600): Episode {
  const script = contents.map((content, i): ScriptSection => ({ id: `s${i}`, kind: "main", title: `Part ${i}`, content, locked: false, version: 1 }));
  return episodeFixture({ targetDurationSeconds, project: projectFixture({ script }) });
}

const words = (count: number, word = "word") => Array.from({ length: count }, () => word).join(" ");

describe("text helpers", () => {
  it("strips inline markdown but keeps a single asterisk", () => {
    expect(stripInlineMarkdown("  **Bold** _it_ `code` > # *star*  ")).toBe("Bold it code   *star*");
  });

  it.each([
    ["MAYA (V.O.)", "MAYA"],
    ["MAYA (V.O.) (CONT'D)", "MAYA (V.O.)"],
    ["  DR.   ADA  ", "DR. ADA"],
    ["(V.O.) MAYA", "(V.O.) MAYA"],
    ["MAYA(V.O.)", "MAYA"],
    ["MAYA  (V.O.)  ", "MAYA"],
    ["MAYA ( )", "MAYA"],
    ["MAYA ()", "MAYA"],
    ["MAYA (A (B))", "MAYA (A (B))"],
    ["MAYA (A) B", "MAYA (A) B"],
    ["MAYA)", "MAYA)"],
    ["MAYA (", "MAYA ("],
    ["MAYA ((V.O.)", "MAYA ("],
    ["A ) (B)", "A )"],
    ["  (V.O.)  ", ""],
    ["MAYA\t(V.O.)\n", "MAYA"],
    ["MAYA\u00a0(V.O.)\u2028", "MAYA"],
    ["MAYA (V.O.\n)", "MAYA"],
    ["   ", ""],
  ])("normalises the speaker %j to %j", (name, normalised) => {
    expect(normalizeSpeakerName(name)).toBe(normalised);
  });

  it("cleans every short name as the single pattern it replaced did", () => {
    const replaced = (text: string) => text.replace(/\s*\([^()]*\)\s*$/, "").replace(/\s+/g, " ").trim();
    const alphabet = [" ", "\t", "\u00a0", "(", ")", "A"];
    let names = [""];
    for (let length = 1; length <= 6; length += 1) {
      names = names.flatMap((name) => alphabet.map((character) => name + character));
      const differing = names.filter((name) => normalizeSpeakerName(name) !== replaced(name));
      expect(differing, `names of ${length} characters`).toEqual([]);
    }
  });

  it("counts words between runs of white space", () => {
    expect(countWords("  two \n\t words ")).toBe(2);
    expect(countWords("   ")).toBe(0);
  });

  it.each([
    ["INT. KITCHEN - NIGHT", true],
    ["INT/EXT. CAR", true],
    ["EST. HARBOUR", true],
    ["INTERIOR", false],
    ["FADE OUT", true],
    ["FADE IN", true],
    ["CUT TO", true],
    ["SECTION 2", true],
    ["SECTIONS", false],
    ["THE BEACON", true],
    ["MAYA", false],
  ])("%s is a non-speaker cue: %s", (name, expected) => {
    expect(isNonSpeakerCue(name)).toBe(expected);
  });
});

describe("matchSpeakerCue", () => {
  it.each([
    ["MAYA: Hello there.", { speaker: "MAYA", inlineText: "Hello there." }],
    ["MAYA (V.O.):   Hello", { speaker: "MAYA", inlineText: "Hello" }],
    ["**MAYA:** *Hi* there", { speaker: "MAYA", inlineText: "*Hi* there" }],
    ["**MAYA**: Hi", { speaker: "MAYA", inlineText: "Hi" }],
    ["**MAYA**", { speaker: "MAYA", inlineText: "" }],
    ["MAYA", { speaker: "MAYA", inlineText: "" }],
    ["MAYA:", { speaker: "MAYA", inlineText: "" }],
    ["DR. O'NEIL-SMITH: Evening.", { speaker: "DR. O'NEIL-SMITH", inlineText: "Evening." }],
    ["**Maya:** Hi", null],
    ["Maya: Hi", null],
    ["PRIYA", null],
    ["INT. KITCHEN - NIGHT", null],
    ["CUT TO:", null],
    ["SECTION 2", null],
    ["THE BEACON: It turns.", null],
    ["M: too short", null],
    [`${"A".repeat(52)}: too long`, null],
  ])("%j gives %j", (line, cue) => {
    expect(matchSpeakerCue(line, known)).toEqual(cue);
  });
});

describe("isActionLine", () => {
  it.each([
    ["The door slams.", true],
    ["THE DOOR SLAMS", false],
    ["OK go", true],
    ["", false],
    ["### 0:00-0:30 - Open", false],
    ["#hashtag trend", true],
    ["----", false],
    ["(quietly)", false],
    ["beat.", false],
    ["Smash cut", false],
    ["**A bold line**", false],
    ["1, 2, 3", false],
  ])("%j is an action line: %s", (raw, expected) => {
    expect(isActionLine(raw, stripInlineMarkdown(raw))).toBe(expected);
  });
});

describe("parseScreenplayLines", () => {
  it.each([
    ["carriage returns alone", "\r"],
    ["line separators", "\u2028"],
    ["paragraph separators", "\u2029"],
    ["carriage returns and line feeds", "\r\n"],
  ])("reads a screenplay stored with %s as with line feeds", (_case, lineEnd) => {
    expect(parseScreenplayLines(SCREENPLAY.replace(/\n/g, lineEnd), cast, 90)).toEqual(parseScreenplayLines(SCREENPLAY, cast, 90));
  });

  it("reads dialogue with its speakers and narrates what fits", () => {
    const lines = parseScreenplayLines(SCREENPLAY, cast, 90);
    expect(lines.map((line) => `${line.kind}|${line.speaker}|${line.text}`)).toEqual([
      "action|NARRATOR|Target runtime: 1.5 minutes",
      "action|NARRATOR|A keeper climbs the dark tower to relight the lamp.",
      "action|NARRATOR|Rain hammers the lantern room windows.",
      "dialogue|MAYA|The lamp is out. Jonah, hand me the matches.",
      "dialogue|JONAH|I can't find them anywhere.",
      "dialogue|JONAH|Maybe they are in the kitchen drawer.",
      "action|NARRATOR|Maya: This is no cue.",
      "action|NARRATOR|Maya climbs the spiral stairs two at a time.",
      "dialogue|MAYA & JONAH|Light it now!",
      "action|NARRATOR|The lamp blazes and sweeps across the black water while the storm finally begins to ease.",
    ]);
    expect(lines.every((line) => line.selected)).toBe(true);
  });

  it("starts a bare cue's speech only for a cast member and ends it at a blank, bold-only line, cue or heading", () => {
    const text = ["PRIYA", "Unknown speaker walks in.", "", "MAYA", "First line.", "(whispering)", "Second line.", "**Interlude**", "Narrated again.", "JONAH", "Hi.", "### 0:00-0:10 - Next", "After the heading."].join("\n");
    expect(parseScreenplayLines(text, cast, 60).map((line) => `${line.speaker}:${line.text}`)).toEqual([
      "NARRATOR:Unknown speaker walks in.",
      "MAYA:First line.",
      "MAYA:Second line.",
      "NARRATOR:Narrated again.",
      "JONAH:Hi.",
      "NARRATOR:After the heading.",
    ]);
  });

  it("selects action lines until the section's word budget is reached", () => {
    // A 10-second section holds 18 words; 5 of dialogue leave 13 for narration.
    const text = [
      "### 0:00-0:10 - Ten seconds",
      `MAYA: ${words(5, "hi")}`,
      "",
      `Eight ${words(7)}`,
      `Crossing ${words(7)}`,
      `Dropped ${words(3)}`,
      "### 0:10-0:10 - Zero becomes one second",
      `One ${words(1)}`,
      `Two ${words(1)}`,
    ].join("\n");
    expect(parseScreenplayLines(text, cast, 600).map((line) => line.text.split(" ")[0])).toEqual(["hi", "Eight", "Crossing", "One"]);
  });

  it("keeps dialogue beyond the budget and narrates the opening section within the whole target", () => {
    const text = [`Logline ${words(9)}`, "### 0:00-0:02 - Short", `MAYA: ${words(10, "talk")}`, "", "Narration that does not fit."].join("\n");
    expect(parseScreenplayLines(text, cast, 60).map((line) => line.kind)).toEqual(["action", "dialogue"]);
  });
});

describe("voices and segments", () => {
  it.each([
    ["MAYA & JONAH", "ash"],
    ["MAYA AND JONAH", "ash"],
    ["maya / jonah", "ash"],
    ["MAYA (V.O.)", "coral"],
    ["MAYANDJONAH", "cedar"],
    ["PRIYA", "cedar"],
  ])("%s speaks with %s", (speaker, voice) => {
    expect(voiceForSpeaker(speaker, cast)).toBe(voice);
  });

  const line = (length: number, voice: VoiceSegment["voice"] = "cedar"): VoiceSegment => ({ text: "x".repeat(length), voice });

  it("joins lines of one voice up to 3,500 units and splits on a voice change", () => {
    // Three lines and their two separators make 3,000 units; a fourth joins only while the total stays within 3,500.
    expect(segmentVoiceLines([line(1000), line(1000), line(996), line(498)]).map((segment) => segment.text.length)).toEqual([3500]);
    expect(segmentVoiceLines([line(1000), line(1000), line(996), line(499)]).map((segment) => segment.text.length)).toEqual([3000, 499]);
    expect(segmentVoiceLines([line(10), line(10, "ash"), line(10, "ash"), line(10)]).map((segment) => segment.voice)).toEqual(["cedar", "ash", "cedar"]);
    expect(segmentVoiceLines([{ text: "  padded  ", voice: "ash" }, { text: "   ", voice: "ash" }])).toEqual([{ text: "padded", voice: "ash" }]);
    expect(segmentVoiceLines([line(3500)])).toHaveLength(1);
    expect(() => segmentVoiceLines([line(3501)])).toThrow(new PageError("A single voice passage exceeds the safe segment limit."));
  });

  it.each([
    ["abc", "1a47e90b"],
    ["", "811c9dc5"],
    ["é", "6c0b6c44"],
    ["\u{1F600}", fnv1aHexOfUnits([0xd83d, 0xde00])],
  ])("hashes %j to %s", (text, hex) => {
    expect(fnv1aHex(text)).toBe(hex);
  });
});

function fnv1aHexOfUnits(units: number[]): string {
  let hash = 0x811c9dc5n;
  for (const unit of units) hash = ((hash ^ BigInt(unit)) * 16777619n) % 2n ** 32n;
  return hash.toString(16).padStart(8, "0");
}

describe("buildVoicePlan", () => {
  it("plans the authored screenplay in the cast's voices", () => {
    const plan = buildVoicePlan(screenplayEpisode(SCREENPLAY), series);
    expect(plan.segments.map((segment) => `${segment.voice}:${segment.text.split("\n\n").length}`)).toEqual([
      "cedar:3",
      "coral:1",
      "ash:2",
      "cedar:2",
      "ash:1",
      "cedar:1",
    ]);
    expect(plan.segments[2]?.text).toBe("I can't find them anywhere.\n\nMaybe they are in the kitchen drawer.");
    expect(plan).toMatchObject({ spokenWordCount: 74, estimatedDurationSeconds: 30, coverageRatio: 0.333 });
    expect(plan.sourceRevision).toBe(`voice-${fnv1aHex(`sp:1:${SCREENPLAY}\nJonah:ash\nMaya:coral`)}`);
    expect(Object.keys(plan)).toEqual(["sourceRevision", "segments", "spokenWordCount", "estimatedDurationSeconds", "coverageRatio"]);
  });

  it("uses only the screenplay section when there is one", () => {
    const other: ScriptSection = { id: "x", kind: "hook", title: "Hook", content: "Never spoken.", locked: false, version: 1 };
    const plan = buildVoicePlan(screenplayEpisode(SCREENPLAY, 90, [other]), series);
    expect(plan.segments.some((segment) => segment.text.includes("Never spoken."))).toBe(false);
    expect(plan.sourceRevision).toBe(buildVoicePlan(screenplayEpisode(SCREENPLAY), series).sourceRevision);
  });

  it("narrates a plain script line by line in cedar", () => {
    const plan = buildVoicePlan(plainEpisode([`**Hook** ${words(4)}\r\n\r\n# ${words(5)}`, "", words(10)]), series);
    expect(plan).toEqual({
      sourceRevision: expect.stringMatching(/^voice-[0-9a-f]{8}$/),
      segments: [{ text: `Hook ${words(4)}\n\n${words(5)}\n\n${words(10)}`, voice: "cedar" }],
      spokenWordCount: 20,
      estimatedDurationSeconds: 8,
      coverageRatio: 0.013,
    });
    expect(plan.sourceRevision).toBe(
      `voice-${fnv1aHex(`s0:1:**Hook** ${words(4)}\r\n\r\n# ${words(5)}\ns1:1:\ns2:1:${words(10)}\nJonah:ash\nMaya:coral`)}`,
    );
  });

  it("changes the revision with the script and the cast's voices, not with the title or runtime", () => {
    const base = plainEpisode(["One two three four five."], 600);
    const revision = (episode: Episode, characters = cast) => buildVoicePlan(episode, { characters }).sourceRevision;
    const original = revision(base);
    expect(revision({ ...base, title: "Renamed", targetDurationSeconds: 700 })).toBe(original);
    const changedSection = (change: Partial<ScriptSection>) => ({ ...base, project: { ...base.project, script: [{ ...base.project.script[0]!, ...change }] } });
    expect(revision(changedSection({ version: 2 }))).not.toBe(original);
    expect(revision(changedSection({ content: "One two three four fives." }))).not.toBe(original);
    expect(revision(base, [cast[0]!, { ...cast[1]!, voiceId: "sage" }])).not.toBe(original);
    expect(revision(base, [])).toBe(`voice-${fnv1aHex("s0:1:One two three four five.\n")}`);
  });

  it("refuses too little dialogue in a screenplay, naming the estimate and the minutes", () => {
    const sparse = `MAYA: ${words(40)}`;
    expect(() => buildVoicePlan(screenplayEpisode(sparse, 600), series)).toThrow(
      new PageError(
        "Only about 16 seconds of dialogue were extracted from this 10-minute screenplay. Check its character cue formatting before generating voice.",
      ),
    );
    expect(buildVoicePlan(screenplayEpisode(`MAYA: ${words(75)}`, 600), series).estimatedDurationSeconds).toBe(30);
    expect(() => buildVoicePlan(screenplayEpisode(`MAYA: ${words(5)}`, 40), series)).toThrow("Only about 2 seconds of dialogue were extracted from this 1-minute screenplay.");
    expect(buildVoicePlan(screenplayEpisode(`MAYA: ${words(6)}`, 40), series).estimatedDurationSeconds).toBe(3);
  });

  it("refuses dialogue too long for the runtime: 81 s passes and 82 s fails for 60 s", () => {
    expect(buildVoicePlan(plainEpisode([words(202)], 60), series).estimatedDurationSeconds).toBe(81);
    expect(() => buildVoicePlan(plainEpisode([words(203)], 60), series)).toThrow(
      new PageError("The extracted dialogue is too long for the episode target runtime."),
    );
  });

  it("refuses a screenplay without cues and a script without speakable lines", () => {
    expect(() => buildVoicePlan(screenplayEpisode("INT. HALL - NIGHT\n\nTHE DOOR SLAMS\n(silence)"), series)).toThrow(
      new PageError("The authored screenplay does not contain recognizable character dialogue cues."),
    );
    expect(() => buildVoicePlan(plainEpisode(["", "  **  ** \n\n"]), series)).toThrow(
      new PageError("The saved script does not contain any speakable dialogue."),
    );
  });
});
