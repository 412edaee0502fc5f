// The producer pages' small text functions: money, elapsed time and the running banner's sentence.
import type { EpisodeStage } from "../records/enums";
import { stageLabel } from "../production/checkpoints";

/** Whole cents as dollars with two decimals, e.g. 270 → "$2.70". */
export function dollars(cents: number): string {
  return `$${(cents / 100).toFixed(2)}`;
}

/** Whole seconds, never below 0: "42s" under a minute, "1m 05s" from one minute on. */
export function formatElapsed(seconds: number): string {
  const whole = Math.max(0, Math.floor(seconds));
  if (whole < 60) return `${whole}s`;
  return `${Math.floor(whole / 60)}m ${String(whole % 60).padStart(2, "0")}s`;
}

/** The start button's clock while a checkpoint runs: whole minutes unpadded, seconds in two digits. */
export function producingClock(seconds: number): string {
  const whole = Math.max(0, Math.floor(seconds));
  return `${Math.floor(whole / 60)}:${String(whole % 60).padStart(2, "0")}`;
}

/** The running banner's sentence for the checkpoint that is working. */
export function runningStageText(stage: EpisodeStage, seconds: number): string {
  const elapsed = formatElapsed(seconds);
  switch (stage) {
    case "editing":
      return `Editing locally · ${elapsed}. Long 1080p or 4K renders can take several minutes. The worker is still active; keep Quorvane open.`;
    case "voice":
      return `Generating and assembling voice · ${elapsed}. Provider generation and local audio assembly can take several minutes.`;
    case "uploading":
      return `Uploading the final video · ${elapsed}. Large uploads depend on your connection and are sent in verified chunks.`;
    default:
      return `${stageLabel(stage)} is still working · ${elapsed}. Completed checkpoints are already saved.`;
  }
}
