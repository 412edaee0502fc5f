import { centsFromDollars, exportReadiness, proposedFileName, reviewChecklist, sceneSecondsFromField, stageDone } from "./studio-logic";

const allPassed = reviewChecklist.map(() => true);

describe("studio logic", () => {
  it.each([
    [{ referenceCount: 0, checklist: reviewChecklist.map(() => false), shotsLocked: false }, 0],
    [{ referenceCount: 2, checklist: allPassed, shotsLocked: false }, 1],
    [{ referenceCount: 3, checklist: allPassed.map((flag, index) => flag && index > 0), shotsLocked: true }, 2],
    [{ referenceCount: 9, checklist: allPassed, shotsLocked: true }, 3],
  ])("export readiness of %j meets %d of 4 gates; the pose pack keeps it short", (input, met) => {
    expect(exportReadiness(input)).toEqual({ met, total: 4, ready: false });
  });

  it.each([
    ["1.00", 100],
    ["0.01", 1],
    ["0.005", 1],
    ["0.004", 0],
    ["0.001", 0],
    ["", Number.NaN],
    ["abc", Number.NaN],
    ["1e400", Number.NaN],
  ])("the amount %j is %d cents", (text, cents) => {
    expect(centsFromDollars(text)).toBe(cents);
  });

  it.each([
    ["1", 2],
    ["0", 2],
    ["", 2],
    ["x", 2],
    ["-4", 2],
    ["601", 600],
    ["2.5", 2.5],
  ])("the seconds field %j keeps %d", (text, seconds) => {
    expect(sceneSecondsFromField(text)).toBe(seconds);
  });

  it.each([
    ["Café: Night #2", "Caf Night 2.png"],
    ["  ---  ", "---.png"],
    ["日本", "quorvane-image.png"],
  ])("proposes %j as %j", (name, file) => {
    expect(proposedFileName(name, "quorvane-image", "png")).toBe(file);
  });

  it("marks the stages up to the project's stage", () => {
    expect([0, 1, 7].map((position) => stageDone({ currentStage: "idea" }, position))).toEqual([true, false, false]);
    expect([0, 7].map((position) => stageDone({ currentStage: "export" }, position))).toEqual([true, true]);
    expect(stageDone(null, 0)).toBe(false);
  });
});
