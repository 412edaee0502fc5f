// The producer workspace: the one store behind the producer pages. It holds what those pages share
// (library lists, the active series, the current episode and its cloud job, the notice line and
// the episodes being produced in this window) and carries out what they ask. Every native and
// dialog call goes through the injected bridge, so the whole store runs in tests without a window.
// Pages read it with useSyncExternalStore: `getState` returns the same object until a change.
import { appBridge, type CommandBridge } from "../bridge/command-bridge";
import { runpodJobSchema, type RunpodJob } from "../bridge/command-records";
import { openFileDialog } from "../bridge/dialogs";
import {
  listEpisodes,
  listSeries,
  loadEpisode,
  loadSeries,
  saveEpisodeRecord,
  saveSeriesRecord,
  type LibraryItemSummary,
} from "../bridge/library";
import { nowIso } from "../records/clock";
import type { Episode, Series } from "../records/schemas";
import { z } from "../zod-setup";
import { createEpisode, createSeries } from "./builders";
import { recoverInterruptedEpisode, revalidateLegacyFinal } from "./checkpoints";
import { cancelFailureNotice, cancelNotice, cloudJobKey } from "./cloud-render";
import { browserStorage, type KeyValueStorage } from "./ffmpeg-path";
import { importScreenplay, importSeasonOutline, summarizeReusableReferences } from "./imports";
import { runProduction, type ProductionContext } from "./production-run";

export const producerPages = ["Library", "Series Bible", "Episode Producer", "Providers", "Settings", "Manual Studio"] as const;
export type ProducerPage = (typeof producerPages)[number];

export interface ProducerWorkspaceState {
  page: ProducerPage;
  seriesItems: LibraryItemSummary[];
  episodeItems: LibraryItemSummary[];
  activeSeries: Series | null;
  currentEpisode: Episode | null;
  /** The cloud render job shown for the current episode; null for none. */
  cloudJob: RunpodJob | null;
  notice: string;
  runningEpisodeIds: ReadonlySet<string>;
}

export interface ProducerWorkspaceEnv {
  /** Default: the window's bridge. */
  bridge?: CommandBridge;
  /** Default: the web view's local storage. */
  storage?: KeyValueStorage;
  /** Default: the current time as ISO-8601 text. */
  now?: () => string;
  /** The wait between two polls of a cloud job. Default: a timer. */
  sleep?: (ms: number) => Promise<void>;
}

export interface ProducerWorkspace {
  getState(): ProducerWorkspaceState;
  /** The listener is called after every change; the returned function unsubscribes it. */
  subscribe(listener: () => void): () => void;
  /** The start-up work: the series list, the start-up cloud reconciliation and the first episode watch. */
  start(): Promise<void>;
  setPage(page: ProducerPage): void;
  refreshLibrary(series?: Series | null): Promise<void>;
  /** Passes a refusal of the record or of the store on to the caller. */
  saveSeries(series: Series): Promise<void>;
  createSeriesAndOpen(name: string): Promise<void>;
  importSeason(): Promise<void>;
  openSeries(id: string): Promise<void>;
  addEpisode(idea: string, seconds: number): Promise<void>;
  openEpisode(id: string): Promise<void>;
  /** Passes a failure on to the caller. */
  saveEpisode(episode: Episode): Promise<void>;
  importEpisodeScreenplay(): Promise<void>;
  /** Settles when the whole run, with its automatic advance, has ended. */
  runProduction(series?: Series | null, episode?: Episode | null): Promise<void>;
  cancelCloudRender(): Promise<void>;
}

export const WELCOME_NOTICE = "Describe a series, then let Quorvane produce its episodes.";
// The installed app is the Linux desktop build here, so the sentence names no operating system.
export const SEASON_IMPORT_NEEDS_APP = "Season imports are available in the installed app.";

const IMPORT_EXTENSIONS = ["txt", "md", "markdown"];
const replyText = z.string();
const reconcileReply = z.array(runpodJobSchema);

const plural = (count: number) => (count === 1 ? "" : "s");

/** The text of a rejection: an error's message, a text as it came, else the handler's own sentence. */
function noticeText(reason: unknown, fallback: string): string {
  if (reason instanceof Error) return reason.message;
  if (typeof reason === "string" && reason !== "") return reason;
  return fallback;
}

function rejectionText(reason: unknown): string {
  return reason instanceof Error ? reason.message : String(reason);
}

const timerSleep = (ms: number) => new Promise<void>((resolve) => setTimeout(resolve, ms));

/** The first path a file dialog answered, or null when the creator cancelled. */
function chosenPath(answer: string | string[] | null): string | null {
  if (Array.isArray(answer)) return answer[0] ?? null;
  return answer;
}

export function createProducerWorkspace(env: ProducerWorkspaceEnv = {}): ProducerWorkspace {
  const bridge = env.bridge ?? appBridge;
  const storage = "storage" in env ? env.storage : browserStorage();
  const now = env.now ?? nowIso;
  const sleep = env.sleep ?? timerSleep;
  const installed = () => bridge.isInstalledApp();

  let state: ProducerWorkspaceState = {
    page: "Library",
    seriesItems: [],
    episodeItems: [],
    activeSeries: null,
    currentEpisode: null,
    cloudJob: null,
    notice: WELCOME_NOTICE,
    runningEpisodeIds: new Set<string>(),
  };
  const listeners = new Set<() => void>();
  /** The latest copy of every series this window has held, so overlapping runs never drop a change. */
  const latestSeries = new Map<string, Series>();
  /** The latest copy of every episode this window has held, so a late load never replaces a newer one. */
  const latestEpisodes = new Map<string, Episode>();
  /** Episode watches still waiting for their reconciliation; handlers settle after them. */
  const watches = new Set<Promise<void>>();

  function setState(change: Partial<ProducerWorkspaceState>): void {
    const previousEpisodeId = state.currentEpisode?.id;
    state = { ...state, ...change };
    if (change.activeSeries) latestSeries.set(change.activeSeries.id, change.activeSeries);
    if (change.currentEpisode) latestEpisodes.set(change.currentEpisode.id, change.currentEpisode);
    for (const listener of [...listeners]) listener();
    if ("currentEpisode" in change && state.currentEpisode?.id !== previousEpisodeId) startWatch();
  }

  const notice = (text: string) => setState({ notice: text });

  function setRunning(id: string, running: boolean): void {
    const ids = new Set(state.runningEpisodeIds);
    if (running) ids.add(id);
    else ids.delete(id);
    setState({ runningEpisodeIds: ids });
  }

  /** The current-episode watch: the cloud job of the episode now shown, or none. */
  function startWatch(): void {
    const episodeId = state.currentEpisode?.id;
    if (episodeId === undefined || !installed()) {
      if (state.cloudJob !== null) setState({ cloudJob: null });
      return;
    }
    const watch = (async () => {
      try {
        const jobs = reconcileReply.parse(await bridge.invoke("reconcile_runpod_jobs", {}));
        // An answer for an episode that is no longer shown would show a job that is not its own.
        if (state.currentEpisode?.id !== episodeId) return;
        const job = jobs.find((candidate) => candidate.episodeId === episodeId && candidate.status !== "completed");
        setState({ cloudJob: job ?? null });
      } catch (reason) {
        notice(`Could not reconcile saved cloud jobs: ${rejectionText(reason)}. No new Pod was created.`);
      }
    })();
    watches.add(watch);
    void watch.finally(() => watches.delete(watch));
  }

  async function settleWatches(): Promise<void> {
    while (watches.size > 0) await Promise.all([...watches]);
  }

  async function refreshLibrary(series?: Series | null): Promise<void> {
    if (!installed()) return;
    const seriesItems = await listSeries(bridge);
    setState({ seriesItems });
    if (!series) return;
    const episodeItems = await listEpisodes(bridge, series.id);
    // The episode list is the open series' own: a run of a series the creator has left refreshes
    // only the series list.
    if (state.activeSeries === null || state.activeSeries.id === series.id) setState({ episodeItems });
  }

  async function saveSeries(series: Series): Promise<void> {
    const copy: Series = { ...series, updatedAt: now() };
    setState({ activeSeries: copy });
    if (installed()) {
      await saveSeriesRecord(bridge, copy);
      await refreshLibrary(copy);
      notice("Series bible saved to the private local library.");
    } else {
      notice("Preview mode keeps this series in memory. Install Quorvane to save it.");
    }
  }

  /** The stamped copy becomes the current episode (unless `show` is false) and is stored; returns it. */
  async function saveEpisodeCopy(episode: Episode, show = true): Promise<Episode> {
    const copy: Episode = { ...episode, updatedAt: now() };
    if (show) setState({ currentEpisode: copy });
    else latestEpisodes.set(copy.id, copy);
    if (installed()) {
      await saveEpisodeRecord(bridge, copy);
      if (state.activeSeries) await refreshLibrary(state.activeSeries);
    }
    return copy;
  }

  /** Runs a handler to its end: its failures become the notice, and the episode watch it set off settles. */
  async function handle(work: () => Promise<void>, fallback: string): Promise<void> {
    try {
      await work();
    } catch (reason) {
      notice(noticeText(reason, fallback));
    }
    await settleWatches();
  }

  /**
   * A run shows its episode after each save while the creator still has that episode open. Once
   * they open another episode or series, the run's saves are stored without taking the view back:
   * their next action (an import, a budget change, Start) must land on the episode they chose, and
   * under another series Start would produce the run's episode with the wrong bible.
   */
  const showsRunEpisode = (episode: Episode) => state.currentEpisode?.id === episode.id;

  const productionContext: ProductionContext = {
    bridge,
    storage,
    now,
    sleep,
    activeSeries: () => state.activeSeries,
    currentEpisode: () => state.currentEpisode,
    latestSeries: (series) => (state.activeSeries?.id === series.id ? state.activeSeries : (latestSeries.get(series.id) ?? series)),
    notice,
    // Likewise a run's series is shown only while it is the open one; the newest copy is kept for
    // the runs that build on it either way.
    setActiveSeries: (series) => {
      latestSeries.set(series.id, series);
      if (state.activeSeries?.id === series.id) setState({ activeSeries: series });
    },
    setCurrentEpisode: (episode) => {
      if (showsRunEpisode(episode)) setState({ currentEpisode: episode });
      else latestEpisodes.set(episode.id, episode);
    },
    // The cloud job shown is the current episode's: a run following the job of an episode that is
    // no longer shown leaves the panel (and its cancel and resume buttons) to that other episode.
    setCloudJob: (job) => {
      if (state.currentEpisode?.id === job.episodeId) setState({ cloudJob: job });
    },
    cloudJob: (episodeId) => (state.cloudJob?.episodeId === episodeId ? state.cloudJob : null),
    isRunning: (id) => state.runningEpisodeIds.has(id),
    setRunning,
    saveEpisode: (episode) => saveEpisodeCopy(episode, showsRunEpisode(episode)),
    refreshLibrary,
  };

  return {
    getState: () => state,

    subscribe(listener) {
      listeners.add(listener);
      return () => {
        listeners.delete(listener);
      };
    },

    async start() {
      const loadList = (async () => {
        try {
          setState({ seriesItems: await listSeries(bridge) });
        } catch {
          notice("The installed app could not open the series library.");
        }
      })();
      const reconcile = (async () => {
        if (!installed()) return;
        try {
          await bridge.invoke("reconcile_runpod_jobs", {});
        } catch (reason) {
          notice(
            `Could not reconcile saved cloud jobs at startup: ${rejectionText(reason)}. Do not start another cloud job until this is resolved.`,
          );
        }
      })();
      startWatch();
      await Promise.all([loadList, reconcile]);
      await settleWatches();
    },

    setPage(page) {
      setState({ page });
    },

    refreshLibrary,
    saveSeries,

    createSeriesAndOpen: (name) =>
      handle(async () => {
        await saveSeries(createSeries(name));
        setState({ currentEpisode: null, page: "Series Bible" });
      }, "Could not create the series."),

    importSeason: () =>
      handle(async () => {
        if (!installed()) {
          notice(SEASON_IMPORT_NEEDS_APP);
          return;
        }
        const path = chosenPath(
          await openFileDialog(
            { multiple: false, directory: false, filters: [{ name: "Season outline", extensions: IMPORT_EXTENSIONS }] },
            bridge,
          ),
        );
        if (path === null) return;
        const text = replyText.parse(await bridge.invoke("read_season_outline", { path }));
        const { series, episodes } = importSeasonOutline(text);
        await saveSeriesRecord(bridge, series);
        for (const episode of episodes) await saveEpisodeRecord(bridge, episode);
        setState({ activeSeries: series, currentEpisode: episodes[0] ?? null });
        await refreshLibrary(series);
        setState({ page: "Episode Producer" });
        notice(
          `Imported ${series.title}: ${episodes.length} episodes and ${series.characters.length} locked characters. Episode 1 is ready.`,
        );
      }, "Could not import the season."),

    openSeries: (id) =>
      handle(async () => {
        const series = await loadSeries(bridge, id);
        setState({ activeSeries: series, currentEpisode: null });
        setState({ episodeItems: await listEpisodes(bridge, series.id), page: "Episode Producer" });
        notice(`Opened ${series.title}.`);
      }, "Could not open the series."),

    addEpisode: (idea, seconds) =>
      handle(async () => {
        const series = state.activeSeries;
        if (series === null) return;
        const episode = createEpisode(series, idea, seconds);
        setState({ currentEpisode: episode });
        if (installed()) {
          await saveEpisodeRecord(bridge, episode);
          await refreshLibrary(series);
        }
        notice("Episode created. Review the cost cap, then start production.");
      }, "Could not create the episode."),

    openEpisode: (id) =>
      handle(async () => {
        // A copy this window holds from after the load was sent (a run's save) is newer than the
        // load's answer, which then gives way to it: an older copy is neither shown nor stored.
        const held = latestEpisodes.get(id);
        const newerThanLoad = () => {
          const latest = latestEpisodes.get(id);
          return latest !== held ? latest : undefined;
        };
        const loaded = await loadEpisode(bridge, id).then((answer) => newerThanLoad() ?? answer);
        const overtaken = () => {
          const latest = newerThanLoad();
          return latest !== loaded ? latest : undefined;
        };
        const { episode: checked, recovered } = state.runningEpisodeIds.has(loaded.id)
          ? { episode: loaded, recovered: false }
          : recoverInterruptedEpisode(loaded, now());
        let episode = checked;
        let reset = false;
        let stamped = false;
        const series = state.activeSeries;
        if (installed() && series !== null) {
          ({ episode, reset, stamped } = await revalidateLegacyFinal(bridge, episode, series, { storage, now }));
        }
        if (installed() && (recovered || reset || stamped) && overtaken() === undefined) {
          await saveEpisodeRecord(bridge, episode);
          if (state.activeSeries) await refreshLibrary(state.activeSeries);
        }
        const newer = overtaken();
        if (newer !== undefined) {
          setState({ currentEpisode: newer, page: "Episode Producer" });
          notice(`Opened ${newer.title}.`);
          return;
        }
        setState({ currentEpisode: episode, page: "Episode Producer" });
        notice(
          reset
            ? "A legacy final was blocked before upload. Paid assets and voice remain saved; Resume rebuilds only Editing and later checkpoints."
            : stamped
              ? "The saved final passed current limited-range BT.709 validation and its policy checkpoint was recorded."
              : recovered
                ? "Recovered an interrupted checkpoint. No worker was active; Resume will retry only that step."
                : `Opened ${episode.title}.`,
        );
      }, "Could not open the episode."),

    async saveEpisode(episode) {
      await saveEpisodeCopy(episode);
      await settleWatches();
    },

    importEpisodeScreenplay: () =>
      handle(async () => {
        const current = state.currentEpisode;
        if (current === null || !installed()) return;
        const path = chosenPath(
          await openFileDialog(
            { multiple: false, directory: false, filters: [{ name: "Episode screenplay", extensions: IMPORT_EXTENSIONS }] },
            bridge,
          ),
        );
        if (path === null) return;
        const text = replyText.parse(await bridge.invoke("read_season_outline", { path }));
        // Shown once stored: a refused save leaves the stored episode on the page, with the notice.
        const imported = await saveEpisodeCopy(importScreenplay(current, text, state.activeSeries), false);
        if (state.currentEpisode?.id === imported.id) setState({ currentEpisode: imported });
        const summary = summarizeReusableReferences(imported);
        const retained =
          summary.characterCount > 0
            ? ` Retained ${summary.characterCount} character${plural(summary.characterCount)} with ${summary.referenceImageCount} reusable reference image${plural(summary.referenceImageCount)}.`
            : " No reusable character references existed yet.";
        notice(
          `Locked the full authored screenplay for ${imported.title}. $${(summary.spentCents / 100).toFixed(2)} previously spent remains recorded; importing made no provider request.${retained} Incompatible outline-based stages will now rebuild from the complete screenplay—this is not lost progress.`,
        );
      }, "Could not import the episode screenplay."),

    async runProduction(series, episode) {
      await runProduction(productionContext, series ?? undefined, episode ?? undefined);
      await settleWatches();
    },

    cancelCloudRender: () =>
      handle(async () => {
        const episode = state.currentEpisode;
        const job = state.cloudJob;
        if (!installed() || episode === null || job === null) return;
        try {
          const reply = runpodJobSchema.parse(
            await bridge.invoke("cancel_runpod_render", { key: cloudJobKey(episode.id, job.sourceFingerprint) }),
          );
          setState({ cloudJob: reply });
          notice(cancelNotice(reply));
        } catch (reason) {
          notice(cancelFailureNotice(reason));
        }
      }, "Could not confirm cloud cancellation."),
  };
}
