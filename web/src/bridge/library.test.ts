import { describe, expect, it } from "vitest";
import { z } from "../zod-setup";
const { ZodError } = z;
import {
  EPISODE_OPEN_NEEDS_APP,
  LIBRARY_SAVE_NEEDS_APP,
  listEpisodes,
  listSavedProjects,
  listSeries,
  loadEpisode,
  loadSeries,
  PROJECT_LIBRARY_NEEDS_APP,
  reopenProject,
  saveEpisodeRecord,
  saveProjectRecord,
  saveSeriesRecord,
  SERIES_OPEN_NEEDS_APP,
} from "./library";
import { serializeProject } from "./project-file";
import { RecordCheckError } from "../records/record-problems";
import { FakeNativeBridge } from "../testing/fake-bridge";
import { episodeFixture, projectFixture, seriesFixture } from "../testing/fixtures";

describe("browser preview", () => {
  it("lists nothing and makes no call", async () => {
    const bridge = new FakeNativeBridge({ installed: false });
    expect(await listSavedProjects(bridge)).toEqual([]);
    expect(await listSeries(bridge)).toEqual([]);
    expect(await listEpisodes(bridge, "series-1")).toEqual([]);
    expect(bridge.calls).toEqual([]);
  });

  it("refuses opening and library saves with their sentences", async () => {
    const bridge = new FakeNativeBridge({ installed: false });
    await expect(reopenProject(bridge, "p")).rejects.toThrow(PROJECT_LIBRARY_NEEDS_APP);
    await expect(loadSeries(bridge, "s")).rejects.toThrow(SERIES_OPEN_NEEDS_APP);
    await expect(loadEpisode(bridge, "e")).rejects.toThrow(EPISODE_OPEN_NEEDS_APP);
    await expect(saveSeriesRecord(bridge, seriesFixture())).rejects.toThrow(LIBRARY_SAVE_NEEDS_APP);
    await expect(saveEpisodeRecord(bridge, episodeFixture())).rejects.toThrow(LIBRARY_SAVE_NEEDS_APP);
    // The record checks run first, so an invalid record fails with their sentence in both modes.
    await expect(saveSeriesRecord(bridge, seriesFixture({ title: "" }))).rejects.toThrow(
      new RecordCheckError("The series needs a title.", "title"),
    );
    await expect(saveEpisodeRecord(bridge, episodeFixture({ idea: "short" }))).rejects.toThrow(
      new RecordCheckError("The episode idea needs at least 12 characters.", "idea"),
    );
    expect(bridge.calls).toEqual([]);
  });

  it("saves a project as a download of its project file", async () => {
    const bridge = new FakeNativeBridge({ installed: false });
    const project = projectFixture({ name: " My Story: Part 2! " });
    const result = await saveProjectRecord(bridge, project, bridge.download);
    expect(result).toEqual({ location: "My-Story-Part-2.quorvane", native: false });
    expect(bridge.downloads).toEqual([
      { fileName: "My-Story-Part-2.quorvane", text: serializeProject(project), mimeType: "application/json" },
    ]);
    await expect(saveProjectRecord(bridge, projectFixture({ name: "" }), bridge.download)).rejects.toBeInstanceOf(ZodError);
    expect(bridge.downloads).toHaveLength(1);
    expect(bridge.calls).toEqual([]);
  });
});

describe("installed app", () => {
  it("saves a series without a parent and an episode under its series", async () => {
    const bridge = new FakeNativeBridge();
    const series = seriesFixture();
    expect(await saveSeriesRecord(bridge, { ...series, stray: 1 } as never)).toBe("Saved to the private Quorvane library");
    const [seriesCall] = bridge.callsOf("save_library_item");
    expect(seriesCall?.args).toEqual({
      item: { id: "series-1", kind: "series", name: "Harbour Lights", schemaVersion: 1, payload: series, updatedAt: series.updatedAt },
    });
    expect(Object.keys(seriesCall?.args.item as object)).toEqual(["id", "kind", "name", "schemaVersion", "payload", "updatedAt"]);

    const episode = episodeFixture();
    await saveEpisodeRecord(bridge, { ...episode, project: { ...episode.project, stray: 2 } } as never);
    const item = bridge.callsOf("save_library_item")[1]?.args.item as Record<string, unknown>;
    expect(Object.keys(item)).toEqual(["id", "kind", "parentId", "name", "schemaVersion", "payload", "updatedAt"]);
    expect(item).toMatchObject({ kind: "episode", parentId: "series-1", name: "The Storm" });
    expect(item.payload).toEqual(episode);
  });

  it("loads back what it saved, whatever key order the store answers in", async () => {
    const bridge = new FakeNativeBridge();
    const series = seriesFixture();
    const episode = episodeFixture();
    await saveSeriesRecord(bridge, series);
    await saveEpisodeRecord(bridge, episode);
    const loadedSeries = await loadSeries(bridge, "series-1");
    const loadedEpisode = await loadEpisode(bridge, "episode-1");
    expect(JSON.stringify(loadedSeries)).toBe(JSON.stringify(series));
    expect(JSON.stringify(loadedEpisode)).toBe(JSON.stringify(episode));
    expect(bridge.callsOf("load_library_item").map((call) => call.args)).toEqual([{ id: "series-1" }, { id: "episode-1" }]);
  });

  it("lists series and a series' episodes in the library's order", async () => {
    const bridge = new FakeNativeBridge();
    await saveSeriesRecord(bridge, seriesFixture({ id: "a", title: "Beta", updatedAt: "2026-01-01T00:00:00.000Z" }));
    await saveSeriesRecord(bridge, seriesFixture({ id: "b", title: "Alpha", updatedAt: "2026-01-01T00:00:00.000Z" }));
    await saveSeriesRecord(bridge, seriesFixture({ id: "c", title: "Gamma", updatedAt: "2026-02-01T00:00:00.000Z" }));
    await saveEpisodeRecord(bridge, episodeFixture({ id: "e1", seriesId: "a" }));
    await saveEpisodeRecord(bridge, episodeFixture({ id: "e2", seriesId: "c" }));
    expect((await listSeries(bridge)).map((item) => item.name)).toEqual(["Gamma", "Alpha", "Beta"]);
    expect(await listEpisodes(bridge, "c")).toEqual([
      { id: "e2", kind: "episode", parentId: "c", name: "The Storm", schemaVersion: 1, updatedAt: episodeFixture().updatedAt },
    ]);
    expect(bridge.callsOf("list_library_items").map((call) => call.args)).toEqual([
      { kind: "series", parentId: null },
      { kind: "episode", parentId: "c" },
    ]);
  });

  it("saves a project into the library with the validated payload and reopens it", async () => {
    const bridge = new FakeNativeBridge();
    const project = projectFixture();
    const result = await saveProjectRecord(bridge, { ...project, legacy: true } as never);
    expect(result).toEqual({ location: bridge.libraryPath, native: true });
    expect(bridge.callsOf("save_project")[0]?.args).toEqual({
      project: { id: "project-1", name: "The Keeper", schemaVersion: 1, payload: project, updatedAt: project.updatedAt },
    });
    await saveProjectRecord(bridge, { ...project, name: "Renamed", updatedAt: "2026-09-09T00:00:00.000Z" });
    expect(bridge.projectBackups).toEqual([{ id: "project-1", payload: project }]);
    expect(await listSavedProjects(bridge)).toEqual([
      { id: "project-1", name: "Renamed", schemaVersion: 1, updatedAt: "2026-09-09T00:00:00.000Z" },
    ]);
    expect((await reopenProject(bridge, "project-1")).name).toBe("Renamed");
    expect(bridge.downloads).toEqual([]);
  });

  it("passes native rejections through unchanged", async () => {
    const bridge = new FakeNativeBridge();
    await expect(reopenProject(bridge, "missing")).rejects.toBe("Project was not found");
    await expect(loadEpisode(bridge, "missing")).rejects.toBe("Library item was not found");
    bridge.rejectOnce("list_projects", "Could not list projects: database is locked");
    await expect(listSavedProjects(bridge)).rejects.toBe("Could not list projects: database is locked");
    // The native save refuses an empty project id even though the record allows one.
    await expect(saveProjectRecord(bridge, projectFixture({ id: "" }))).rejects.toBe("Project id and name are required");
  });

  it("refuses a stored payload that no longer passes validation", async () => {
    const bridge = new FakeNativeBridge();
    bridge.replyOnce("load_library_item", { id: "s", payload: { ...seriesFixture(), title: "t".repeat(201) } });
    await expect(loadSeries(bridge, "s")).rejects.toBeInstanceOf(ZodError);
  });
});
