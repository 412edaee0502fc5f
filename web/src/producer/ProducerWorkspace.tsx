// The root of the automatic producer: one workspace store for the window's life, drawn through
// useSyncExternalStore. A save started from a page that fails shows its text in the header notice.
import { useEffect, useMemo, useRef, useState, useSyncExternalStore } from "react";
import { failureText } from "../records/errors";
import { createProducerWorkspace } from "../production/workspace";
import { useBridge } from "./bridge-context";
import { ProducerShell, type ProducerActions } from "./ProducerShell";

interface PageFailure {
  text: string;
  /** The workspace notice when the failure came; the next notice of the workspace replaces the failure. */
  over: string;
}

export function ProducerWorkspace() {
  const bridge = useBridge();
  const [workspace] = useState(() => createProducerWorkspace({ bridge }));
  const state = useSyncExternalStore(workspace.subscribe, workspace.getState);
  const [failure, setFailure] = useState<PageFailure | null>(null);

  // Strict mode runs effects twice; the start-up work must still run once.
  const started = useRef(false);
  useEffect(() => {
    if (started.current) return;
    started.current = true;
    void workspace.start().catch((reason: unknown) => setFailure({ text: failureText(reason), over: workspace.getState().notice }));
  }, [workspace]);

  const actions = useMemo<ProducerActions>(() => {
    // Every page call is answered: a rejection becomes the header notice, never an unhandled one.
    const answered =
      <A extends unknown[]>(handler: (...args: A) => Promise<void>) =>
      (...args: A): Promise<void> => {
        setFailure(null);
        return handler(...args).catch((reason: unknown) => {
          setFailure({ text: failureText(reason), over: workspace.getState().notice });
        });
      };
    return {
      setPage: (page) => {
        setFailure(null);
        workspace.setPage(page);
      },
      createSeriesAndOpen: answered(workspace.createSeriesAndOpen),
      importSeason: answered(workspace.importSeason),
      openSeries: answered(workspace.openSeries),
      saveSeries: answered(workspace.saveSeries),
      addEpisode: answered(workspace.addEpisode),
      openEpisode: answered(workspace.openEpisode),
      saveEpisode: answered(workspace.saveEpisode),
      importEpisodeScreenplay: answered(workspace.importEpisodeScreenplay),
      runProduction: answered(() => workspace.runProduction()),
      cancelCloudRender: answered(workspace.cancelCloudRender),
    };
  }, [workspace]);

  const notice = failure !== null && failure.over === state.notice ? failure.text : state.notice;
  return <ProducerShell state={state} notice={notice} actions={actions} />;
}
