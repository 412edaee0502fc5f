// How a timed screenplay is read, in one place for the import and the voice plan: where its lines
// end and which lines start a timed section. What the import accepts is then read the same way
// when the narration is planned.
import { PageError } from "../records/errors";

/** CR LF, a lone CR, LF and the Unicode line and paragraph separators: each one line end. */
const LINE_END = /\r\n|[\r\n\u2028\u2029]/g;

/** Every line end as one line feed. */
export function normalizeLineEnds(text: string): string {
  return text.replace(LINE_END, "\n");
}

/** The text's lines, split at every kind of line end. */
export function screenplayLines(text: string): string[] {
  return text.split(LINE_END);
}

/** Whole seconds of a screenplay time "m:ss". */
export function parseScreenplayTimestamp(text: string): number {
  const parts = text.split(":");
  const [minutes, seconds] = parts;
  if (parts.length !== 2 || !/^\d+$/.test(minutes!) || !/^\d+$/.test(seconds!) || Number(seconds) >= 60) {
    throw new PageError(`Invalid screenplay timestamp: ${text}`);
  }
  return Number(minutes) * 60 + Number(seconds);
}

export interface TimedHeading {
  /** The start and end times as written. */
  start: string;
  end: string;
}

// "### 0:00–0:30 — Cold open": after the dash the section's name, which may be missing.
const TIMED_HEADING = /^###\s+(\d{1,2}:\d{2})[–-](\d{1,2}:\d{2})\s+[—-]/;

/**
 * A timed section heading: a line that, trimmed, starts with "###", white space, a start time, an
 * en dash or hyphen, an end time, white space and an em dash or hyphen. Null for any other line.
 */
export function matchTimedHeading(line: string): TimedHeading | null {
  const heading = TIMED_HEADING.exec(line.trim());
  return heading === null ? null : { start: heading[1]!, end: heading[2]! };
}
