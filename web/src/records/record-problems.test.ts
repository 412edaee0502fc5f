import { describe, expect, it } from "vitest";
import { characterFixture, episodeFixture, seriesFixture } from "../testing/fixtures";
import { checkEpisode, checkSeries, RecordCheckError, seriesProblem } from "./record-problems";

function refusal(run: () => unknown): [string, string] {
  try {
    run();
  } catch (error) {
    expect(error).toBeInstanceOf(RecordCheckError);
    return [(error as RecordCheckError).message, (error as RecordCheckError).field];
  }
  throw new Error("expected the check to fail");
}

describe("record check sentences", () => {
  const cast = [characterFixture(), characterFixture({ id: "c2" }), characterFixture({ id: "c3", name: "" })];
  it.each([
    [seriesFixture({ characters: cast }), "Character 3 needs a name.", "characters.2.name"],
    [seriesFixture({ premise: "p".repeat(12_001) }), "The premise is longer than 12,000 characters.", "premise"],
    [seriesFixture({ audience: "a".repeat(501) }), "The audience is longer than 500 characters.", "audience"],
    [seriesFixture({ visualStyle: "v".repeat(2_001) }), "The visual language is longer than 2,000 characters.", "visualStyle"],
    [seriesFixture({ title: "" }), "The series needs a title.", "title"],
    [
      seriesFixture({ characters: [characterFixture({ referenceImagePaths: [""] })] }),
      "Character 1's reference images cannot be empty.",
      "characters.0.referenceImagePaths.0",
    ],
  ])("a series tells its first failing field in one sentence (%#)", (series, sentence, field) => {
    expect(refusal(() => checkSeries(series))).toEqual([sentence, field]);
    expect(seriesProblem(series)?.field).toBe(field);
  });

  it.each([
    [episodeFixture({ idea: "x".repeat(12_001) }), "The episode idea is longer than 12,000 characters.", "idea"],
    [episodeFixture({ targetDurationSeconds: 3_601 }), "The target length must be between 15 seconds and 60 minutes.", "targetDurationSeconds"],
    [episodeFixture({ approvedBudgetCents: 1e300 }), "Maximum spend is too large.", "approvedBudgetCents"],
    [episodeFixture({ approvedBudgetCents: -1 }), "Maximum spend cannot be below 0.", "approvedBudgetCents"],
  ])("an episode tells its first failing field in one sentence (%#)", (episode, sentence, field) => {
    expect(refusal(() => checkEpisode(episode))).toEqual([sentence, field]);
  });

  it("passes a valid record through and names no problem", () => {
    expect(checkSeries(seriesFixture()).title).toBe(seriesFixture().title);
    expect(seriesProblem(seriesFixture())).toBeNull();
  });
});
