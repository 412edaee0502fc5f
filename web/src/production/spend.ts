// Recorded spend against the creator's Maximum spend: what the next paid request may still use.
import { PageError } from "../records/errors";
import type { Episode } from "../records/schemas";

type Spend = Pick<Episode, "approvedBudgetCents" | "actualCostCents">;

/** Whole cents as dollars with two decimals, e.g. 270 → "$2.70". */
export const dollars = (cents: number): string => `$${(cents / 100).toFixed(2)}`;

/** Maximum spend less recorded spend; negative once recorded spend has gone past it. */
export function remainingBudget(episode: Spend): number {
  return episode.approvedBudgetCents - episode.actualCostCents;
}

export function spendReachedText(episode: Spend): string {
  return `Recorded spend ${dollars(episode.actualCostCents)} has reached the Maximum spend of ${dollars(episode.approvedBudgetCents)}, so no paid request was sent. Raise Maximum spend, then resume production.`;
}

/** The budget left for the next paid request; none left refuses the request before it is sent. */
export function budgetForPaidRequest(episode: Spend): number {
  const remaining = remainingBudget(episode);
  if (remaining <= 0) throw new PageError(spendReachedText(episode));
  return remaining;
}
