// The cost estimate of an economy episode from its length; its recommended cap becomes a new
// episode's approved budget. Integer arithmetic keeps every ceiling exact.
import { PageError } from "../records/errors";

export interface EconomyEstimate {
  storyCents: number;
  imageCents: number;
  animationCents: number;
  audioCents: number;
  expectedCents: number;
  recommendedCapCents: number;
  shotCount: number;
  generatedAssetCount: number;
  animatedSeconds: number;
}

export const EPISODE_DURATION_INVALID = "Episode duration must be between 15 seconds and 60 minutes.";

const ceilDiv = (numerator: number, denominator: number) => Math.ceil(numerator / denominator);

export function estimateEpisodeCost(seconds: number): EconomyEstimate {
  if (!Number.isInteger(seconds) || seconds < 15 || seconds > 3_600) throw new PageError(EPISODE_DURATION_INVALID);
  const shotCount = Math.max(3, ceilDiv(seconds, 8));
  const generatedAssetCount = Math.max(3, ceilDiv(shotCount * 35, 100)); // 35 % of the shots
  const animatedSeconds = Math.min(24, ceilDiv(seconds * 3, 100)); // 3 % of the runtime
  const storyCents = 20;
  const imageCents = generatedAssetCount * 2;
  const animationCents = ceilDiv(animatedSeconds * 81, 10); // 6 cents a second, plus 35 %
  const audioCents = ceilDiv(seconds * 5, 60); // 5 cents a minute
  const expectedCents = storyCents + imageCents + animationCents + audioCents;
  // 165 % of the expected cost, rounded up to whole dollars, never below two dollars.
  const recommendedCapCents = Math.max(200, ceilDiv(expectedCents * 165, 10_000) * 100);
  return {
    storyCents,
    imageCents,
    animationCents,
    audioCents,
    expectedCents,
    recommendedCapCents,
    shotCount,
    generatedAssetCount,
    animatedSeconds,
  };
}
