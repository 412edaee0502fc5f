// The frame of every producer page: sidebar (brand, navigation, active series), header with the
// page title and the notice, and the current page. "Manual Studio" replaces the whole frame.
import { useRef } from "react";
import type { Episode, Series } from "../records/schemas";
import { producerPages, type ProducerPage, type ProducerWorkspaceState } from "../production/workspace";
import { EpisodeProducerPage } from "./EpisodeProducerPage";
import { LibraryPage } from "./LibraryPage";
import { useOpensAtTop } from "./opens-at-top";
import { ProvidersPage } from "./ProvidersPage";
import { SeriesBiblePage } from "./SeriesBiblePage";
import { SettingsPage } from "./SettingsPage";
import { ManualStudio } from "../studio/ManualStudio";

/** What the pages may ask of the workspace; every handler is answered, none rejects to the page. */
export interface ProducerActions {
  setPage(page: ProducerPage): void;
  createSeriesAndOpen(name: string): Promise<void>;
  importSeason(): Promise<void>;
  openSeries(id: string): Promise<void>;
  saveSeries(series: Series): Promise<void>;
  addEpisode(idea: string, seconds: number): Promise<void>;
  openEpisode(id: string): Promise<void>;
  saveEpisode(episode: Episode): Promise<void>;
  importEpisodeScreenplay(): Promise<void>;
  runProduction(): Promise<void>;
  cancelCloudRender(): Promise<void>;
}

export interface ProducerShellProps {
  state: ProducerWorkspaceState;
  /** The header's notice: the workspace notice, or the failure of a save started from a page. */
  notice: string;
  actions: ProducerActions;
}

const NEEDS_SERIES: ReadonlySet<ProducerPage> = new Set(["Series Bible", "Episode Producer"]);

function CurrentPage({ state, actions }: Omit<ProducerShellProps, "notice">) {
  const series = state.activeSeries;
  switch (state.page) {
    case "Library":
      return (
        <LibraryPage
          items={state.seriesItems}
          onCreate={actions.createSeriesAndOpen}
          onImport={actions.importSeason}
          onOpen={actions.openSeries}
        />
      );
    case "Series Bible":
      return series === null ? null : <SeriesBiblePage series={series} onSave={actions.saveSeries} />;
    case "Episode Producer":
      return series === null ? null : (
        <EpisodeProducerPage
          series={series}
          episode={state.currentEpisode}
          items={state.episodeItems}
          runpodJob={state.cloudJob}
          onCreate={actions.addEpisode}
          onOpen={actions.openEpisode}
          onChange={actions.saveEpisode}
          onImportScreenplay={actions.importEpisodeScreenplay}
          onStart={() => actions.runProduction()}
          onCancelRunpod={actions.cancelCloudRender}
        />
      );
    case "Providers":
      return <ProvidersPage />;
    case "Settings":
      return <SettingsPage series={series} />;
    default:
      return null;
  }
}

export function ProducerShell({ state, notice, actions }: ProducerShellProps) {
  const main = useRef<HTMLElement>(null);
  useOpensAtTop(state.page, main);
  if (state.page === "Manual Studio") {
    return (
      <>
        <ManualStudio />
        <button type="button" className="manual-return" onClick={() => actions.setPage("Library")}>
          ← Return to automatic producer
        </button>
      </>
    );
  }
  const hasSeries = state.activeSeries !== null;
  return (
    <div className="autopilot-shell">
      <aside className="autopilot-sidebar">
        <div className="autopilot-brand">
          <span aria-hidden="true">◯</span>
          <div>
            <strong>Quorvane</strong>
            <small>AI PRODUCTION STUDIO</small>
          </div>
        </div>
        <nav aria-label="Producer">
          {producerPages.map((page) => (
            <button
              type="button"
              key={page}
              className={page === state.page ? "active" : undefined}
              aria-current={page === state.page ? "page" : undefined}
              disabled={NEEDS_SERIES.has(page) && !hasSeries}
              onClick={() => actions.setPage(page)}
            >
              {page}
            </button>
          ))}
        </nav>
        <div className="autopilot-active">
          <span>ACTIVE SERIES</span>
          {hasSeries ? <strong>{state.activeSeries!.title}</strong> : <span>None selected</span>}
          <small>{state.currentEpisode?.title ?? "No episode open"}</small>
        </div>
      </aside>
      <main className="autopilot-main" ref={main}>
        <header className="autopilot-header">
          <div>
            <span>AUTONOMOUS CREATOR</span>
            <h1>{state.page}</h1>
          </div>
          <p className="autopilot-notice" role="status">
            {notice}
          </p>
        </header>
        <CurrentPage state={state} actions={actions} />
      </main>
    </div>
  );
}
