// The one validating parse of each top-level record: run whenever a record is created, loaded,
// imported or saved. A failure throws the validation error, whose message is the issue list as
// JSON indented by two spaces.
import { episodeSchema, projectSchema, seriesSchema, type Episode, type Project, type Series } from "./schemas";

export function parseProject(value: unknown): Project {
  return projectSchema.parse(value);
}

export function parseSeries(value: unknown): Series {
  return seriesSchema.parse(value);
}

export function parseEpisode(value: unknown): Episode {
  return episodeSchema.parse(value);
}
