import { DIALOG_COMMANDS } from "../bridge/dialogs";
import { saveEpisodeRecord, saveSeriesRecord } from "../bridge/library";
import type { Episode, Series } from "../records/schemas";
import { FakeNativeBridge, sortKeysDeep } from "../testing/fake-bridge";
import { characterFixture, episodeFixture, projectFixture, seriesFixture } from "../testing/fixtures";
import { SCREENPLAY, SEASON_OUTLINE } from "../testing/import-fixtures";
import { MemoryStorage } from "../testing/memory-storage";
import {
  FINAL_CUT,
  RUN_TIME,
  completedJob,
  newEpisode,
  openProducer,
  productionBridge,
  publishingSeries,
  runpodJob,
  stepsUpTo,
} from "../testing/producer-harness";
import { buildVoicePlan } from "./voice-plan";
import { createProducerWorkspace, WELCOME_NOTICE } from "./workspace";

function workspaceOver(bridge: FakeNativeBridge) {
  return createProducerWorkspace({ bridge, storage: new MemoryStorage(), now: () => RUN_TIME, sleep: async () => undefined });
}

describe("the store", () => {
  test("starts on the Library with nothing active; a snapshot stays the same object until a change", () => {
    const workspace = workspaceOver(new FakeNativeBridge());
    const first = workspace.getState();
    expect(first).toEqual({
      page: "Library",
      seriesItems: [],
      episodeItems: [],
      activeSeries: null,
      currentEpisode: null,
      cloudJob: null,
      notice: WELCOME_NOTICE,
      runningEpisodeIds: new Set(),
    });
    expect(workspace.getState()).toBe(first);
    const listener = vi.fn();
    const unsubscribe = workspace.subscribe(listener);
    workspace.setPage("Providers");
    expect(listener).toHaveBeenCalledTimes(1);
    expect(workspace.getState()).not.toBe(first);
    expect(workspace.getState().page).toBe("Providers");
    unsubscribe();
    workspace.setPage("Settings");
    expect(listener).toHaveBeenCalledTimes(1);
  });
});

describe("start", () => {
  test("loads the series list and reconciles cloud jobs once", async () => {
    const bridge = new FakeNativeBridge().reply("reconcile_runpod_jobs", []);
    await saveSeriesRecord(bridge, seriesFixture());
    bridge.calls.length = 0;
    const workspace = workspaceOver(bridge);
    await workspace.start();
    expect(bridge.calls.map((call) => call.name)).toEqual(["list_library_items", "reconcile_runpod_jobs"]);
    expect(workspace.getState()).toMatchObject({ seriesItems: [expect.objectContaining({ id: "series-1" })], cloudJob: null, notice: WELCOME_NOTICE });
  });

  test.each([
    ["list_library_items", "The installed app could not open the series library."],
    [
      "reconcile_runpod_jobs",
      "Could not reconcile saved cloud jobs at startup: Runpod API key is not configured. Do not start another cloud job until this is resolved.",
    ],
  ])("a failing %s shows its notice", async (command, notice) => {
    const bridge = new FakeNativeBridge().reply("reconcile_runpod_jobs", []).reject(command, "Runpod API key is not configured");
    const workspace = workspaceOver(bridge);
    await workspace.start();
    expect(workspace.getState().notice).toBe(notice);
  });

  test("the browser preview calls nothing", async () => {
    const bridge = new FakeNativeBridge({ installed: false });
    const workspace = workspaceOver(bridge);
    await workspace.start();
    expect(bridge.calls).toEqual([]);
    expect(workspace.getState().notice).toBe(WELCOME_NOTICE);
  });
});

describe("the current-episode watch", () => {
  test("shows the first unfinished job of the current episode", async () => {
    const bridge = productionBridge().reply("reconcile_runpod_jobs", [
      completedJob({ jobId: "done" }),
      runpodJob({ jobId: "elsewhere", episodeId: "episode-9" }),
      runpodJob({ jobId: "mine", status: "waiting_capacity" }),
    ]);
    const h = await openProducer(publishingSeries(), [newEpisode()], { bridge });
    expect(h.workspace.getState().cloudJob?.jobId).toBe("mine");
  });

  test("a reconciliation holding only a completed job shows none", async () => {
    const bridge = productionBridge().reply("reconcile_runpod_jobs", [completedJob()]);
    const h = await openProducer(publishingSeries(), [newEpisode()], { bridge });
    expect(h.workspace.getState().cloudJob).toBeNull();
  });

  test("a failed reconciliation keeps the job and says no Pod was created", async () => {
    const bridge = productionBridge().reply("reconcile_runpod_jobs", [runpodJob()]);
    const other = newEpisode({ id: "episode-2", title: "The Calm" });
    const h = await openProducer(publishingSeries(), [newEpisode(), other], { bridge });
    bridge.reject("reconcile_runpod_jobs", "Could not list Runpod receipts");
    await h.workspace.openEpisode("episode-2");
    expect(h.workspace.getState()).toMatchObject({
      cloudJob: runpodJob(),
      notice: "Could not reconcile saved cloud jobs: Could not list Runpod receipts. No new Pod was created.",
    });
    expect(h.notices).toEqual(["Opened The Calm.", "Could not reconcile saved cloud jobs: Could not list Runpod receipts. No new Pod was created."]);
  });

  test("opening another series clears the episode and its job", async () => {
    const bridge = productionBridge().reply("reconcile_runpod_jobs", [runpodJob()]);
    const h = await openProducer(publishingSeries(), [newEpisode()], { bridge });
    await h.workspace.openSeries("series-1");
    expect(h.workspace.getState()).toMatchObject({ currentEpisode: null, cloudJob: null, page: "Episode Producer", notice: "Opened Harbour Lights." });
  });
});

describe("openEpisode", () => {
  test("an episode whose run is active in this window is shown as stored, without recovery", async () => {
    const bridge = productionBridge();
    const release = bridge.holdOnce("generate_openai_voice", { outputPath: "/v.mp3", segmentCount: 1, cachedSegments: 0, actualCostCents: null });
    const episode = newEpisode({ title: "The Storm", currentStage: "voice", autoAdvance: false, steps: stepsUpTo("voice"), project: projectFixture({ name: "The Storm" }) });
    const h = await openProducer(publishingSeries(), [episode], { bridge });
    const run = h.workspace.runProduction();
    await vi.waitFor(() => expect(bridge.callsOf("generate_openai_voice")).toHaveLength(1));
    await h.workspace.openEpisode("episode-1");
    expect(h.workspace.getState().notice).toBe("Opened The Storm.");
    expect(h.storedEpisode().status).toBe("running");
    release();
    await run;
    expect(h.storedEpisode()).toMatchObject({ status: "paused", currentStage: "editing" });
  });

  test.each([
    ["after the run ended", false],
    ["between the run's last save and its end", true],
  ])("an episode load answered %s gives way to the run's finished copy", async (_case, answerOnLastSave) => {
    const bridge = productionBridge();
    const release = bridge.holdOnce("generate_openai_voice", { outputPath: "/v.mp3", segmentCount: 1, cachedSegments: 0, actualCostCents: null });
    const episode = newEpisode({ title: "The Storm", currentStage: "voice", autoAdvance: false, steps: stepsUpTo("voice"), project: projectFixture({ name: "The Storm" }) });
    const h = await openProducer(publishingSeries(), [episode], { bridge });
    // The load reads the library while the run is still at voice, and its answer waits.
    let answerLoad!: () => void;
    const loadAnswered = new Promise<void>((resolve) => (answerLoad = resolve));
    bridge.replyOnce("load_library_item", async (args: Record<string, unknown>) => {
      const row = structuredClone(bridge.libraryItems.get(String(args.id))!);
      await loadAnswered;
      return { ...row, payload: sortKeysDeep(row.payload) };
    });
    const invoke = bridge.invoke.bind(bridge);
    bridge.invoke = async (name, args = {}) => {
      const answer = await invoke(name, args);
      const item = args.item as { payload?: Episode } | undefined;
      if (answerOnLastSave && name === "save_library_item" && item?.payload?.status === "paused") answerLoad();
      return answer;
    };

    const run = h.workspace.runProduction();
    await vi.waitFor(() => expect(bridge.callsOf("generate_openai_voice")).toHaveLength(1));
    const opening = h.workspace.openEpisode("episode-1");
    await vi.waitFor(() => expect(bridge.callsOf("load_library_item")).toHaveLength(1));
    release();
    await run;
    answerLoad();
    await opening;

    const finished = h.storedEpisode();
    expect(finished).toMatchObject({ status: "paused", currentStage: "editing" });
    expect(h.workspace.getState()).toMatchObject({ currentEpisode: finished, runningEpisodeIds: new Set() });
    await h.workspace.saveEpisode({ ...h.workspace.getState().currentEpisode!, approvedBudgetCents: 900 });
    expect(h.storedEpisode()).toEqual({ ...finished, approvedBudgetCents: 900 });
  });

  test("a legacy final that fails re-validation is blocked and stored before it is shown", async () => {
    const legacy = newEpisode({ title: "The Storm", currentStage: "thumbnail", steps: stepsUpTo("thumbnail"), finalVideoPath: FINAL_CUT });
    const bridge = productionBridge().reject("validate_episode_render", "rendered output is missing");
    const h = await openProducer(publishingSeries(), [], { bridge });
    await saveEpisodeRecord(bridge, legacy);
    await h.workspace.openEpisode(legacy.id);
    expect(h.workspace.getState().notice).toBe(
      "A legacy final was blocked before upload. Paid assets and voice remain saved; Resume rebuilds only Editing and later checkpoints.",
    );
    expect(h.storedEpisode(legacy.id)).toMatchObject({ status: "failed", currentStage: "editing" });
    expect(h.storedEpisode(legacy.id).finalVideoPath).toBeUndefined();
  });

  test("a legacy final that passes is stamped and the run continues after the revalidation notice", async () => {
    const legacy = newEpisode({
      title: "The Storm",
      currentStage: "uploading",
      autoAdvance: false,
      steps: stepsUpTo("uploading"),
      finalVideoPath: FINAL_CUT,
      thumbnailPath: "/t.png",
    });
    const h = await openProducer(publishingSeries(), [legacy]);
    expect(h.storedEpisode().finalVideoPolicy).toBe("jpeg-pc-to-bt709-tv-v1");
    expect(h.workspace.getState().notice).toBe(
      "The saved final passed current limited-range BT.709 validation and its policy checkpoint was recorded.",
    );
  });

  test("a missing item shows the store's text", async () => {
    const h = await openProducer(publishingSeries(), []);
    await h.workspace.openEpisode("nope");
    expect(h.notices).toEqual(["Library item was not found"]);
  });
});

describe("a run of a legacy final", () => {
  test("a final that fails re-validation is saved blocked and the run stops without starting a step", async () => {
    const legacy = newEpisode({ title: "The Storm", currentStage: "uploading", steps: stepsUpTo("uploading"), finalVideoPath: FINAL_CUT, thumbnailPath: "/t.png" });
    const h = await openProducer(publishingSeries(), []);
    await saveEpisodeRecord(h.bridge, legacy);
    // The episode is handed over as the page held it, before any re-validation.
    h.bridge.reject("validate_episode_render", "rendered output is missing");
    await h.workspace.runProduction(h.workspace.getState().activeSeries, legacy);
    expect(h.commands()).toEqual(["validate_episode_render"]);
    expect(h.notices.at(-1)).toBe(
      "The prior final was not uploaded: it predates the current limited-range BT.709 policy or failed validation. Paid assets and voice were retained. Resume rebuilds only Editing and later checkpoints.",
    );
    expect(h.storedEpisode(legacy.id)).toMatchObject({ status: "failed", currentStage: "editing" });
  });
});

describe("series and episodes", () => {
  test("creating a series saves it and opens its bible", async () => {
    const bridge = new FakeNativeBridge();
    const workspace = workspaceOver(bridge);
    await workspace.createSeriesAndOpen("  Harbour Lights ");
    const state = workspace.getState();
    expect(state).toMatchObject({ page: "Series Bible", currentEpisode: null, notice: "Series bible saved to the private local library." });
    expect(state.activeSeries).toMatchObject({ title: "Harbour Lights", updatedAt: RUN_TIME });
    expect(bridge.libraryItems.get(state.activeSeries!.id)?.kind).toBe("series");
    expect(state.seriesItems).toHaveLength(1);
  });

  test("a blank series name is shown as the notice", async () => {
    const workspace = workspaceOver(new FakeNativeBridge());
    await workspace.createSeriesAndOpen("  ");
    expect(workspace.getState()).toMatchObject({ notice: "Enter a series name.", activeSeries: null });
  });

  test("saveSeries and saveEpisode pass a refused store on to the caller", async () => {
    const bridge = new FakeNativeBridge().reject("save_library_item", "Could not save library item: disk full");
    const workspace = workspaceOver(bridge);
    await expect(workspace.saveSeries(seriesFixture())).rejects.toBe("Could not save library item: disk full");
    await expect(workspace.saveEpisode(episodeFixture())).rejects.toBe("Could not save library item: disk full");
    expect(workspace.getState().currentEpisode).toMatchObject({ id: "episode-1", updatedAt: RUN_TIME });
  });

  test("in the browser preview series and episodes live in memory", async () => {
    const bridge = new FakeNativeBridge({ installed: false });
    const workspace = workspaceOver(bridge);
    await workspace.createSeriesAndOpen("Harbour Lights");
    expect(workspace.getState().notice).toBe("Preview mode keeps this series in memory. Install Quorvane to save it.");
    await workspace.addEpisode("A keeper keeps the light burning.", 60);
    expect(workspace.getState()).toMatchObject({
      notice: "Episode created. Review the cost cap, then start production.",
      currentEpisode: expect.objectContaining({ idea: "A keeper keeps the light burning." }),
    });
    await workspace.importSeason();
    expect(workspace.getState().notice).toBe("Season imports are available in the installed app.");
    await workspace.openSeries("series-1");
    expect(workspace.getState().notice).toBe("Install Quorvane to open a series.");
    expect(bridge.calls).toEqual([]);
  });

  test("adding an episode stores it under the active series", async () => {
    const h = await openProducer(publishingSeries(), []);
    await h.workspace.addEpisode("A keeper keeps the light burning.", 120);
    const episode = h.workspace.getState().currentEpisode!;
    expect(h.bridge.libraryItems.get(episode.id)).toMatchObject({ kind: "episode", parentId: "series-1" });
    expect(h.workspace.getState().episodeItems.map((item) => item.id)).toEqual([episode.id]);
    await h.workspace.addEpisode("short", 120);
    expect(h.workspace.getState().notice).toBe("Describe the episode idea in at least 12 characters.");
  });
});

describe("imports", () => {
  function importBridge(answer: string | null): FakeNativeBridge {
    const bridge = productionBridge().reply(DIALOG_COMMANDS.open, answer);
    bridge.files.set("/home/creator/season.md", SEASON_OUTLINE);
    bridge.files.set("/home/creator/episode-1.md", SCREENPLAY);
    return bridge;
  }

  test("a season outline with three episodes stores the series, then each episode in order", async () => {
    const bridge = importBridge("/home/creator/season.md");
    const workspace = workspaceOver(bridge);
    await workspace.importSeason();
    expect(bridge.callsOf(DIALOG_COMMANDS.open)[0]!.args).toEqual({
      options: { multiple: false, directory: false, filters: [{ name: "Season outline", extensions: ["txt", "md", "markdown"] }] },
    });
    const saved = bridge.callsOf("save_library_item").map((call) => (call.args.item as { kind: string; name: string }));
    expect(saved.map((item) => item.kind)).toEqual(["series", "episode", "episode", "episode"]);
    const state = workspace.getState();
    expect(state).toMatchObject({
      page: "Episode Producer",
      notice: "Imported Harbour Lights: 3 episodes and 3 locked characters. Episode 1 is ready.",
    });
    expect(state.currentEpisode?.title).toBe(saved[1]!.name);
    expect(state.episodeItems).toHaveLength(3);
  });

  test("cancelling a file dialog changes nothing and shows no notice", async () => {
    const bridge = importBridge(null);
    const h = await openProducer(publishingSeries(), [newEpisode()], { bridge });
    const before = h.workspace.getState();
    await h.workspace.importSeason();
    await h.workspace.importEpisodeScreenplay();
    expect(h.commands()).toEqual([DIALOG_COMMANDS.open, DIALOG_COMMANDS.open]);
    expect(h.workspace.getState()).toBe(before);
  });

  test("a screenplay import keeps references and spend and names them in the notice", async () => {
    const bridge = importBridge("/home/creator/episode-1.md");
    const maya = characterFixture({ id: "c1", name: "Maya", referenceImagePaths: ["/refs/maya-1.png", "/refs/maya-2.png"] });
    const episode: Episode = newEpisode({ actualCostCents: 125, project: projectFixture({ name: "Untitled episode", characters: [maya] }) });
    const series: Series = publishingSeries({ characters: [maya] });
    const h = await openProducer(series, [episode], { bridge });
    await h.workspace.importEpisodeScreenplay();
    expect(h.bridge.callsOf(DIALOG_COMMANDS.open)[0]!.args).toMatchObject({
      options: { filters: [{ name: "Episode screenplay", extensions: ["txt", "md", "markdown"] }] },
    });
    expect(h.workspace.getState().notice).toBe(
      "Locked the full authored screenplay for The First Storm. $1.25 previously spent remains recorded; importing made no provider request. Retained 1 character with 2 reusable reference images. Incompatible outline-based stages will now rebuild from the complete screenplay—this is not lost progress.",
    );
    expect(h.storedEpisode()).toMatchObject({ title: "The First Storm", actualCostCents: 125, updatedAt: RUN_TIME });
  });

  test("an unreadable screenplay shows the reader's text", async () => {
    const bridge = importBridge("/home/creator/missing.md");
    const h = await openProducer(publishingSeries(), [newEpisode()], { bridge });
    await h.workspace.importEpisodeScreenplay();
    expect(h.workspace.getState().notice).toBe("Could not inspect season outline: No such file or directory (os error 2)");
  });

  test("a season outline whose third title is too long stores nothing, however often it is tried", async () => {
    const bridge = importBridge("/home/creator/season.md");
    bridge.files.set("/home/creator/season.md", SEASON_OUTLINE.replace("“The Last Ferry”", `“${"L".repeat(250)}”`));
    const workspace = workspaceOver(bridge);
    for (const attempt of ["first", "second"]) {
      await workspace.importSeason();
      expect(workspace.getState().notice, attempt).toBe("The episode title is longer than 200 characters.");
    }
    expect(bridge.callsOf("save_library_item")).toEqual([]);
    expect(bridge.libraryItems.size).toBe(0);
    expect(workspace.getState()).toMatchObject({ page: "Library", activeSeries: null, currentEpisode: null });
  });

  /** The voice plan of the episode a screenplay import stored, with the cast Maya and Jonah. */
  async function plannedImport(text: string) {
    const cast = [characterFixture({ id: "c-maya", name: "Maya" }), characterFixture({ id: "c-jonah", name: "Jonah", voiceId: "ash" })];
    const bridge = importBridge("/home/creator/episode-1.md");
    bridge.files.set("/home/creator/episode-1.md", text);
    const h = await openProducer(publishingSeries({ characters: cast }), [newEpisode()], { bridge });
    await h.workspace.importEpisodeScreenplay();
    expect(h.workspace.getState().notice).toMatch(/^Locked the full authored screenplay for The First Storm\./);
    return buildVoicePlan(h.storedEpisode(), h.storedSeries());
  }

  test.each([
    ["carriage returns alone", "\r"],
    ["line separators", "\u2028"],
    ["paragraph separators", "\u2029"],
    ["carriage returns and line feeds", "\r\n"],
  ])("a screenplay written with %s is planned with the same spoken words as with line feeds", async (_case, lineEnd) => {
    const withLineFeeds = await plannedImport(SCREENPLAY);
    const planned = await plannedImport(SCREENPLAY.replace(/\n/g, lineEnd));
    expect(planned.segments).toEqual(withLineFeeds.segments);
    expect(planned.spokenWordCount).toBe(74);
  });

  test.each([
    [
      "an indented heading that runs backwards",
      SCREENPLAY.replace("### 0:30–1:30", "  ### 0:20-0:10 — Flash\n\nMaya remembers the summer.\n\n### 0:30–1:30"),
      "Screenplay timestamps must be ordered and non-overlapping.",
    ],
    ["a nameless heading ending at 0:75", `${SCREENPLAY}\n### 0:10-0:75 —\n`, "Invalid screenplay timestamp: 0:75"],
    [
      "no line the voice plan can speak",
      `## Episode 1 — "The First Storm"\n\n### 0:00–0:30 — Cold open\n\n${"THE WIND HOWLS OVER THE BLACK WATER.\n".repeat(8)}\n### 0:30–1:30 — The climb\n\n${"THE LAMP STAYS DARK ALL NIGHT.\n".repeat(8)}`,
      "The authored screenplay does not contain recognizable character dialogue cues.",
    ],
  ])("a screenplay with %s is refused at import and nothing is stored", async (_case, text, message) => {
    const bridge = importBridge("/home/creator/episode-1.md");
    bridge.files.set("/home/creator/episode-1.md", text);
    const h = await openProducer(publishingSeries(), [newEpisode()], { bridge });
    const before = h.storedEpisode();
    const shown = h.workspace.getState().currentEpisode;
    await h.workspace.importEpisodeScreenplay();
    expect(h.workspace.getState().notice).toBe(message);
    expect(h.bridge.callsOf("save_library_item")).toEqual([]);
    expect(h.storedEpisode()).toEqual(before);
    expect(h.workspace.getState().currentEpisode).toBe(shown);
  });
});
