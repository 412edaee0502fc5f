// A series or episode that fails its record checks is told to the creator as one sentence naming
// the field and what is wrong ("Character 1 needs a name."), never as the validator's issue list.
// The failure also names the field, so a page can mark it.
import { z } from "../zod-setup";
import { PageError } from "./errors";
import { parseEpisode, parseSeries } from "./parse";
import type { Episode, Series } from "./schemas";

type Path = readonly PropertyKey[];

export class RecordCheckError extends PageError {
  /** The failing field's path joined by dots, such as "premise" or "characters.0.name". */
  readonly field: string;
  constructor(message: string, field: string) {
    super(message);
    this.name = "RecordCheckError";
    this.field = field;
  }
}

interface FieldName {
  /** The field as a sentence starts with it: "The premise". */
  label: string;
  /** The sentence for an empty field, when the field must hold a text. */
  empty?: string;
}

const SERIES_FIELDS: Record<string, FieldName> = {
  title: { label: "The series title", empty: "The series needs a title." },
  premise: { label: "The premise" },
  audience: { label: "The audience" },
  tone: { label: "The tone" },
  visualStyle: { label: "The visual language" },
  format: { label: "The format" },
  aspectRatio: { label: "The frame" },
  youtube: { label: "The YouTube settings" },
};

const CHARACTER_FIELDS: Record<string, string> = {
  name: "name",
  role: "story role",
  bodyProportions: "appearance",
  clothing: "clothing",
  personality: "personality",
  voiceId: "series voice",
  canonicalPrompt: "canonical generation prompt",
  referenceImagePaths: "reference images",
};

const EPISODE_FIELDS: Record<string, FieldName> = {
  title: { label: "The episode title", empty: "The episode needs a title." },
  idea: { label: "The episode idea" },
  targetDurationSeconds: { label: "The target length" },
  approvedBudgetCents: { label: "Maximum spend" },
  estimatedCostCents: { label: "The estimated cost" },
  actualCostCents: { label: "The recorded spend" },
  autoAdvance: { label: "Continue automatically" },
  project: { label: "The episode's project" },
};

const count = (value: unknown) => (typeof value === "number" || typeof value === "bigint" ? value.toLocaleString("en-US") : String(value));

// Issues do not carry their input; an absent field is told by the validator's standard message.
const missing = (issue: z.core.$ZodIssue) => issue.code === "invalid_type" && issue.message.endsWith("received undefined");

const emptyText = (issue: z.core.$ZodIssue) => issue.code === "too_small" && issue.origin === "string" && issue.minimum === 1;

/** "is longer than 12,000 characters", "is not valid", ... for one issue. */
function whatIsWrong(issue: z.core.$ZodIssue): string {
  if (issue.code === "too_big" && issue.origin === "string") return `is longer than ${count(issue.maximum)} characters`;
  if (emptyText(issue)) return "cannot be empty";
  if (issue.code === "too_small" && issue.origin === "string") return `needs at least ${count(issue.minimum)} characters`;
  if (issue.code === "too_big" && issue.origin === "array") return `has more than ${count(issue.maximum)} entries`;
  if (issue.code === "too_small" && issue.origin === "array") return `needs at least ${count(issue.minimum)} entries`;
  if (issue.code === "too_big" && (issue.origin === "number" || issue.origin === "int")) return "is too large";
  if (issue.code === "too_small" && (issue.origin === "number" || issue.origin === "int")) {
    return `cannot be below ${count(issue.minimum)}`;
  }
  if (missing(issue)) return "is missing";
  return "is not valid";
}

const pathText = (path: Path) => path.map(String).join(".");

function sentenceOf(issue: z.core.$ZodIssue, fields: Record<string, FieldName>, record: string): string {
  const [key, position, inner] = issue.path;
  if (record === "series" && key === "characters" && typeof position === "number") {
    const character = `Character ${position + 1}`;
    if (inner === "name" && (emptyText(issue) || missing(issue))) return `${character} needs a name.`;
    const name = typeof inner === "string" ? CHARACTER_FIELDS[inner] : undefined;
    if (name !== undefined) return `${character}'s ${name} ${whatIsWrong(issue)}.`;
    return `${character} ${whatIsWrong(issue)}.`;
  }
  if (record === "episode" && key === "targetDurationSeconds") return "The target length must be between 15 seconds and 60 minutes.";
  const field = typeof key === "string" ? fields[key] : undefined;
  if (field !== undefined && issue.path.length === 1) {
    if (field.empty !== undefined && emptyText(issue)) return field.empty;
    return `${field.label} ${whatIsWrong(issue)}.`;
  }
  if (field !== undefined) return `${field.label} ${whatIsWrong(issue)} at ${pathText(issue.path.slice(1))}.`;
  return `The ${record}'s ${issue.path.length === 0 ? "record" : pathText(issue.path)} ${whatIsWrong(issue)}.`;
}

/** The failure of a record check as one sentence about its first issue; any other failure as it came. */
function explained(reason: unknown, fields: Record<string, FieldName>, record: string): unknown {
  if (!(reason instanceof z.ZodError) || reason.issues.length === 0) return reason;
  const issue = reason.issues[0]!;
  return new RecordCheckError(sentenceOf(issue, fields, record), pathText(issue.path));
}

/** `parseSeries`, failing with one sentence that names the first failing field. */
export function checkSeries(value: unknown): Series {
  try {
    return parseSeries(value);
  } catch (reason) {
    throw explained(reason, SERIES_FIELDS, "series");
  }
}

/** `parseEpisode`, failing with one sentence that names the first failing field. */
export function checkEpisode(value: unknown): Episode {
  try {
    return parseEpisode(value);
  } catch (reason) {
    throw explained(reason, EPISODE_FIELDS, "episode");
  }
}

/** The failing field of a series, or null when it passes its checks. */
export function seriesProblem(value: unknown): RecordCheckError | null {
  try {
    checkSeries(value);
    return null;
  } catch (reason) {
    return reason instanceof RecordCheckError ? reason : null;
  }
}

/** The failing field of an episode, or null when it passes its checks. */
export function episodeProblem(value: unknown): RecordCheckError | null {
  try {
    checkEpisode(value);
    return null;
  } catch (reason) {
    return reason instanceof RecordCheckError ? reason : null;
  }
}
