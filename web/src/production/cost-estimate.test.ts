import { describe, expect, it } from "vitest";
import { EPISODE_DURATION_INVALID, estimateEpisodeCost } from "./cost-estimate";

describe("estimateEpisodeCost", () => {
  it.each([
    [15, 3, 3, 1, 20, 6, 9, 2, 37, 200],
    [60, 8, 3, 2, 20, 6, 17, 5, 48, 200],
    [300, 38, 14, 9, 20, 28, 73, 25, 146, 300],
    [600, 75, 27, 18, 20, 54, 146, 50, 270, 500],
    [900, 113, 40, 24, 20, 80, 195, 75, 370, 700],
    [3600, 450, 158, 24, 20, 316, 195, 300, 831, 1400],
  ])("%i s gives the worked values", (seconds, shots, assets, animated, story, images, animation, audio, expected, cap) => {
    const estimate = estimateEpisodeCost(seconds);
    expect(estimate).toEqual({
      storyCents: story,
      imageCents: images,
      animationCents: animation,
      audioCents: audio,
      expectedCents: expected,
      recommendedCapCents: cap,
      shotCount: shots,
      generatedAssetCount: assets,
      animatedSeconds: animated,
    });
    expect(Object.keys(estimate)).toEqual([
      "storyCents", "imageCents", "animationCents", "audioCents", "expectedCents", "recommendedCapCents",
      "shotCount", "generatedAssetCount", "animatedSeconds",
    ]);
  });

  it("follows the formula for every whole second from 15 to 3600", () => {
    for (let a = 15; a <= 3600; a += 1) {
      const shotCount = Math.max(3, Math.ceil(a / 8));
      const generatedAssetCount = Math.max(3, Math.ceil(shotCount * 0.35));
      const animatedSeconds = Math.min(24, Math.ceil(a * 0.03));
      const expectedCents = 20 + generatedAssetCount * 2 + Math.ceil(animatedSeconds * 6 * 1.35) + Math.ceil((a / 60) * 5);
      const estimate = estimateEpisodeCost(a);
      expect(estimate).toMatchObject({ shotCount, generatedAssetCount, animatedSeconds, expectedCents });
      expect(estimate.recommendedCapCents).toBe(Math.max(200, Math.ceil((expectedCents * 1.65) / 100) * 100));
    }
  });

  it.each([14, 3601, 59.5, Number.NaN, Number.POSITIVE_INFINITY])("refuses %s seconds", (seconds) => {
    expect(() => estimateEpisodeCost(seconds)).toThrow(EPISODE_DURATION_INVALID);
  });
});
