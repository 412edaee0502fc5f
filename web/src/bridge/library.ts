// The pages' wrappers of the project and library commands. Every wrapper tests for the installed
// app first; in the browser preview the lists are empty and the rest is refused with a sentence.
// No wrapper retries or catches: a native rejection reaches the caller unchanged.
import { z } from "../zod-setup";
import type { CommandBridge } from "./command-bridge";
import { downloadTextFile, projectFileName, PROJECT_FILE_MIME_TYPE, serializeProject, type FileDownload } from "./project-file";
import { parseEpisode, parseProject, parseSeries } from "../records/parse";
import { checkEpisode, checkSeries } from "../records/record-problems";
import type { Episode, Project, Series } from "../records/schemas";
import { PageError } from "../records/errors";

export const PROJECT_LIBRARY_NEEDS_APP = "The local project library is available in the installed app.";
// The installed app is the Linux desktop build here, so the sentence names no operating system.
export const LIBRARY_SAVE_NEEDS_APP = "Series and episodes are saved by the installed app.";
export const SERIES_OPEN_NEEDS_APP = "Install Quorvane to open a series.";
export const EPISODE_OPEN_NEEDS_APP = "Install Quorvane to open an episode.";

export type LibraryItemKind = "series" | "episode";

export const projectSummarySchema = z.object({
  id: z.string(),
  name: z.string(),
  schemaVersion: z.number(),
  updatedAt: z.string(),
});
export type ProjectSummary = z.output<typeof projectSummarySchema>;

export const libraryItemSummarySchema = z.object({
  id: z.string(),
  kind: z.string(),
  parentId: z.string().nullable(),
  name: z.string(),
  schemaVersion: z.number(),
  updatedAt: z.string(),
});
export type LibraryItemSummary = z.output<typeof libraryItemSummarySchema>;

const storedRecordSchema = z.object({ payload: z.unknown() });
const replyText = z.string();

export interface ProjectSaveResult {
  /** The library database path (installed app) or the downloaded file's name (browser preview). */
  location: string;
  /** True when the installed app saved the project. */
  native: boolean;
}

export async function listSavedProjects(bridge: CommandBridge): Promise<ProjectSummary[]> {
  if (!bridge.isInstalledApp()) return [];
  return z.array(projectSummarySchema).parse(await bridge.invoke("list_projects", {}));
}

export async function reopenProject(bridge: CommandBridge, id: string): Promise<Project> {
  if (!bridge.isInstalledApp()) throw new PageError(PROJECT_LIBRARY_NEEDS_APP);
  const stored = storedRecordSchema.parse(await bridge.invoke("load_project", { id }));
  return parseProject(stored.payload);
}

/**
 * Saves a project whole: into the library in the installed app, as a project-file download in
 * the browser preview. An invalid project fails before anything is sent or downloaded.
 */
export async function saveProjectRecord(
  bridge: CommandBridge,
  project: Project,
  download: FileDownload = downloadTextFile,
): Promise<ProjectSaveResult> {
  const text = serializeProject(project);
  if (!bridge.isInstalledApp()) {
    const fileName = projectFileName(project.name);
    download(fileName, text, PROJECT_FILE_MIME_TYPE);
    return { location: fileName, native: false };
  }
  const input = {
    id: project.id,
    name: project.name,
    schemaVersion: project.schemaVersion,
    payload: JSON.parse(text) as unknown,
    updatedAt: project.updatedAt,
  };
  const location = replyText.parse(await bridge.invoke("save_project", { project: input }));
  return { location, native: true };
}

/** Saves a series or an episode as a library item; the record itself is the payload. */
export async function saveLibraryItem(
  bridge: CommandBridge,
  record: Series | Episode,
  kind: LibraryItemKind,
  parentId?: string,
): Promise<string> {
  if (!bridge.isInstalledApp()) throw new PageError(LIBRARY_SAVE_NEEDS_APP);
  const item: Record<string, unknown> = { id: record.id, kind };
  if (parentId !== undefined) item.parentId = parentId;
  item.name = record.title;
  item.schemaVersion = record.schemaVersion;
  item.payload = record;
  item.updatedAt = record.updatedAt;
  return replyText.parse(await bridge.invoke("save_library_item", { item }));
}

/**
 * Validates first (in both modes), so only the parsed record, without unknown keys, is stored; a
 * record that fails its checks is refused with one sentence naming the field.
 */
export async function saveSeriesRecord(bridge: CommandBridge, series: Series): Promise<string> {
  const parsed = checkSeries(series);
  return saveLibraryItem(bridge, parsed, "series");
}

export async function saveEpisodeRecord(bridge: CommandBridge, episode: Episode): Promise<string> {
  const parsed = checkEpisode(episode);
  return saveLibraryItem(bridge, parsed, "episode", parsed.seriesId);
}

export async function listSeries(bridge: CommandBridge): Promise<LibraryItemSummary[]> {
  if (!bridge.isInstalledApp()) return [];
  const reply = await bridge.invoke("list_library_items", { kind: "series", parentId: null });
  return z.array(libraryItemSummarySchema).parse(reply);
}

export async function listEpisodes(bridge: CommandBridge, seriesId: string): Promise<LibraryItemSummary[]> {
  if (!bridge.isInstalledApp()) return [];
  const reply = await bridge.invoke("list_library_items", { kind: "episode", parentId: seriesId });
  return z.array(libraryItemSummarySchema).parse(reply);
}

export async function loadSeries(bridge: CommandBridge, id: string): Promise<Series> {
  if (!bridge.isInstalledApp()) throw new PageError(SERIES_OPEN_NEEDS_APP);
  const stored = storedRecordSchema.parse(await bridge.invoke("load_library_item", { id }));
  return parseSeries(stored.payload);
}

export async function loadEpisode(bridge: CommandBridge, id: string): Promise<Episode> {
  if (!bridge.isInstalledApp()) throw new PageError(EPISODE_OPEN_NEEDS_APP);
  const stored = storedRecordSchema.parse(await bridge.invoke("load_library_item", { id }));
  return parseEpisode(stored.payload);
}
