// The Episode Producer: the creation card with its live estimate, or the production console of the
// open episode (running banner, cloud job, screenplay banners, summary, render mode, timeline, error).
import { useEffect, useMemo, useState, type ChangeEvent } from "react";
import type { RunpodJob } from "../bridge/command-records";
import type { LibraryItemSummary } from "../bridge/library";
import { episodeProblem } from "../records/record-problems";
import type { Episode, EpisodeStep, Series } from "../records/schemas";
import { episodeStageOrder } from "../production/builders";
import { describeStepAttempt, nextCheckpoint, stageLabel, visibleEpisodeError } from "../production/checkpoints";
import { loadCloudRenderPreferences } from "../production/cloud-render";
import { estimateEpisodeCost, type EconomyEstimate } from "../production/cost-estimate";
import { browserStorage } from "../production/ffmpeg-path";
import { screenplayImportBanner, summarizeReusableReferences } from "../production/imports";
import { useBridge } from "./bridge-context";
import { dollars, formatElapsed, producingClock, runningStageText } from "./producer-text";

export { formatElapsed, runningStageText } from "./producer-text";

export interface EpisodeProducerPageProps {
  series: Series;
  episode: Episode | null;
  items: readonly LibraryItemSummary[];
  runpodJob: RunpodJob | null;
  onCreate: (idea: string, seconds: number) => unknown;
  onOpen: (id: string) => unknown;
  onChange: (episode: Episode) => unknown;
  onImportScreenplay: () => unknown;
  onStart: () => unknown;
  onCancelRunpod: () => unknown;
}

const CANCELLABLE: ReadonlySet<RunpodJob["status"]> = new Set([
  "preflighting",
  "waiting_capacity",
  "starting",
  "uploading",
  "rendering",
  "downloading",
]);

const plural = (count: number) => (count === 1 ? "" : "s");

export const LENGTH_OUT_OF_RANGE = "Choose a target length from 0.25 to 60 minutes for an estimate.";

/** The estimate of a typed length in minutes, or null outside 0.25 to 60 minutes or when empty. */
function estimateFor(minutesText: string): EconomyEstimate | null {
  if (minutesText.trim() === "") return null;
  const seconds = Math.round(Number(minutesText) * 60);
  if (!Number.isInteger(seconds) || seconds < 15 || seconds > 3_600) return null;
  return estimateEpisodeCost(seconds);
}

function EpisodeCreateCard({ onCreate }: Pick<EpisodeProducerPageProps, "onCreate">) {
  const [idea, setIdea] = useState("");
  const [minutes, setMinutes] = useState("10");
  const estimate = estimateFor(minutes);
  return (
    <section className="episode-create autopilot-card">
      <label>
        What should this episode be about?
        <textarea
          placeholder="A nervous new employee thinks everyone else understands the job, until one honest question changes the whole room…"
          value={idea}
          onChange={(event) => setIdea(event.target.value)}
        />
      </label>
      <div className="episode-options">
        <label>
          Target length
          <span className="duration-input">
            <input
              type="number"
              min={0.25}
              max={60}
              step={0.25}
              aria-invalid={estimate === null ? true : undefined}
              aria-describedby={estimate === null ? "episode-length-hint" : undefined}
              value={minutes}
              onChange={(event) => setMinutes(event.target.value)}
            />
            minutes
          </span>
        </label>
        <div className="cost-preview">
          <span>ECONOMY ESTIMATE</span>
          {estimate === null && <small id="episode-length-hint">{LENGTH_OUT_OF_RANGE}</small>}
          {estimate !== null && (
            <>
              <strong>{dollars(estimate.expectedCents)}</strong>
              <small>
                {`${dollars(estimate.recommendedCapCents)} workflow stop limit · ${estimate.generatedAssetCount} new assets · ${estimate.animatedSeconds}s hero motion`}
              </small>
            </>
          )}
        </div>
      </div>
      <button
        type="button"
        className="primary produce-button"
        disabled={idea.trim().length < 12 || estimate === null}
        onClick={() => void onCreate(idea, Math.round(Number(minutes) * 60))}
      >
        Create episode →
      </button>
    </section>
  );
}

function CloudJobPanel({
  job,
  episodeRunning,
  onStart,
  onCancelRunpod,
}: {
  job: RunpodJob;
  episodeRunning: boolean;
  onStart: () => unknown;
  onCancelRunpod: () => unknown;
}) {
  let gpu = job.gpuType ?? "Waiting for cheapest available GPU";
  if (job.hourlyRateCents !== undefined) gpu += ` · ${dollars(job.hourlyRateCents)}/hr`;
  if (job.fps !== undefined) gpu += ` · ${job.fps.toFixed(1)} fps`;
  if (job.estimatedAccruedCostCents !== undefined) gpu += ` · ~${dollars(job.estimatedAccruedCostCents)} accrued`;
  const percent = Math.round(job.progressPercent);
  return (
    <section className="cloud-job-progress" role="status">
      <div className="cloud-job-progress-header">
        <div>
          <strong>{`Cloud Render · ${job.status.replace("_", " ")}`}</strong>
          <span>{gpu}</span>
        </div>
        <span>{`${percent}%`}</span>
      </div>
      <progress max={100} value={job.progressPercent} aria-label="Cloud render progress" />
      <p>{job.progressMessage}</p>
      <p>{`Job ${job.jobId}. Resume polls this saved job and never submits a duplicate. A cancel is final only after Pod termination is verified.`}</p>
      <div className="provider-actions">
        {!episodeRunning && job.status !== "cancelled" && (
          <button type="button" onClick={() => void onStart()}>
            Resume saved job
          </button>
        )}
        {CANCELLABLE.has(job.status) && (
          <button type="button" className="danger-button" onClick={() => void onCancelRunpod()}>
            Request cancel
          </button>
        )}
      </div>
      {job.status === "cancelled" && !job.terminationVerified && (
        <strong>Cancellation requested—termination is not confirmed yet.</strong>
      )}
    </section>
  );
}

function retainedBannerDue(episode: Episode): boolean {
  return episode.steps.some(
    (step) =>
      (step.stage === "planning" && step.message.includes("incompatible outline-based plan")) ||
      (step.stage === "uploading" && step.message.includes("by this correction")),
  );
}

function stepClasses(step: EpisodeStep | undefined): { className: string; retained: boolean; rebuilding: boolean } {
  const message = step?.message ?? "";
  const retained = message.startsWith("Retained ") || (message.includes(" reused;") && !message.startsWith("0 "));
  const rebuilding = message.startsWith("Rebuilding ");
  const classes = ["production-step", step?.status ?? "pending"];
  if (retained) classes.push("retained");
  if (rebuilding) classes.push("rebuilding");
  return { className: classes.join(" "), retained, rebuilding };
}

function Timeline({ episode }: { episode: Episode }) {
  return (
    <ol className="production-timeline">
      {episodeStageOrder.map((stage, index) => {
        const step = episode.steps.find((candidate) => candidate.stage === stage);
        const { className, retained, rebuilding } = stepClasses(step);
        const attempt = describeStepAttempt(step, episode.lastError);
        return (
          <li key={stage} className={className}>
            <span>{step?.status === "complete" ? "✓" : String(index + 1).padStart(2, "0")}</span>
            <strong>
              {stageLabel(stage)}
              {retained && <em> REUSED</em>}
              {rebuilding && <em> REBUILD</em>}
            </strong>
            <small>{attempt.message}</small>
            {attempt.priorAttempt !== null && (
              <details className="production-attempt-history">
                <summary>{`Prior attempt ${attempt.priorAttempt.attempt}`}</summary>
                <p>{attempt.priorAttempt.message}</p>
              </details>
            )}
          </li>
        );
      })}
    </ol>
  );
}

function RenderModeSummary() {
  // Read at every drawing: the Providers page changes the preferences.
  const preferences = loadCloudRenderPreferences(browserStorage());
  return (
    <section className="render-mode-summary">
      <span>EDITING RENDER</span>
      {preferences.enabledByDefault ? (
        <>
          <h3>Cheapest Cloud Render</h3>
          <p>
            {`A5000 → 3090${preferences.allowL4Fallback ? " → premium fallbacks" : ""} · ${dollars(preferences.maxHourlyRateCents)}/hr ceiling · ${dollars(preferences.costCapCents)} job ceiling · local fallback ${preferences.localFallback ? "on" : "off"}`}
          </p>
        </>
      ) : (
        <>
          <h3>Local FFmpeg</h3>
          <p>No cloud Pod will be created. Change the default in Providers.</p>
        </>
      )}
    </section>
  );
}

/** Whole dollars typed into "Maximum spend" as whole cents, at least 0; an empty field is 0. */
function budgetCents(text: string): number {
  const value = Number(text);
  return text.trim() === "" || !Number.isFinite(value) ? 0 : Math.max(0, Math.round(value * 100));
}

function ProductionConsole(props: EpisodeProducerPageProps & { episode: Episode }) {
  const { episode, runpodJob, onChange, onStart, onImportScreenplay, onCancelRunpod } = props;
  const installed = useBridge().isInstalledApp();
  const running = episode.status === "running";
  const runningStep = episode.steps.find((step) => step.status === "running");

  // The clock renews itself every second while a step runs, starting afresh for each new attempt.
  const [now, setNow] = useState(() => Date.now());
  const runningStage = runningStep?.stage;
  const runningSince = runningStep?.startedAt;
  useEffect(() => {
    if (runningStage === undefined) return undefined;
    setNow(Date.now());
    const timer = setInterval(() => setNow(Date.now()), 1_000);
    return () => clearInterval(timer);
  }, [runningStage, runningSince]);

  const started = runningSince === undefined ? Number.NaN : Date.parse(runningSince);
  const elapsed = runningStep !== undefined && !Number.isNaN(started) ? Math.max(0, Math.floor((now - started) / 1_000)) : 0;

  // The typed budget stays as typed while the stored cap agrees with it; another cap replaces it.
  const [budgetText, setBudgetText] = useState(() => String(episode.approvedBudgetCents / 100));
  const [seenBudget, setSeenBudget] = useState({ id: episode.id, cents: episode.approvedBudgetCents });
  if (seenBudget.id !== episode.id || seenBudget.cents !== episode.approvedBudgetCents) {
    setSeenBudget({ id: episode.id, cents: episode.approvedBudgetCents });
    if (budgetCents(budgetText) !== episode.approvedBudgetCents) setBudgetText(String(episode.approvedBudgetCents / 100));
  }
  // A spend the episode record refuses is not stored; the header's notice says why, the field is marked.
  const budgetRefused = useMemo(() => episodeProblem(episode)?.field === "approvedBudgetCents", [episode]);
  const changeBudget = (event: ChangeEvent<HTMLInputElement>) => {
    const text = event.target.value;
    // A half-typed number ("4.") reads as empty while it is not valid yet: keep the stored cap.
    if (text === "" && event.target.validity?.badInput) return;
    setBudgetText(text);
    void onChange({ ...episode, approvedBudgetCents: budgetCents(text) });
  };

  const next = nextCheckpoint(episode);
  const underBudget = episode.approvedBudgetCents < episode.estimatedCostCents;
  let startLabel: string;
  if (!installed) startLabel = "Install app to produce";
  else if (running) startLabel = `Producing… ${producingClock(elapsed)}`;
  else if (!next.runnable) startLabel = `Stopped at ${stageLabel(next.stage)}`;
  else if (episode.currentStage === "idea") startLabel = "Start automatic production";
  else startLabel = "Resume production";

  const banner = screenplayImportBanner(episode);
  const error = visibleEpisodeError(episode);
  const accrual = episode.cloudCostReceipts.reduce((sum, receipt) => sum + receipt.estimatedAccruedCostCents, 0);
  const reusable = retainedBannerDue(episode) ? summarizeReusableReferences(episode) : null;
  const importDisabled = !installed || running;

  return (
    <div className="production-console">
      {runningStep !== undefined && (
        <section className="production-running" role="timer" aria-live="off">
          <span className="working-pulse" aria-hidden="true" />
          <strong>Quorvane has not frozen.</strong>
          <span>{runningStageText(runningStep.stage, elapsed)}</span>
        </section>
      )}
      {runpodJob !== null && runpodJob.status !== "completed" && (
        <CloudJobPanel job={runpodJob} episodeRunning={running} onStart={onStart} onCancelRunpod={onCancelRunpod} />
      )}
      {banner !== null && (
        <section className="production-recovery">
          <strong>{banner.title}</strong>
          <p>{banner.detail}</p>
          <button type="button" className="primary" disabled={importDisabled} onClick={() => void onImportScreenplay()}>
            Import corrected screenplay…
          </button>
        </section>
      )}
      {reusable !== null && (
        <section className="production-retained" role="status">
          <strong>Full screenplay loaded—valid progress was retained.</strong>
          <p>
            The outline-based plan, scenes, voice, and edit are being rebuilt because they no longer match the source. They were
            invalidated, not silently lost.
          </p>
          <div className="retained-progress-facts">
            <span>
              <strong>{dollars(reusable.spentCents)}</strong> prior spend recorded
            </span>
            <span>
              <strong>{reusable.characterCount}</strong> {`reusable character${plural(reusable.characterCount)}`}
            </span>
            <span>
              <strong>{reusable.referenceImageCount}</strong> {`retained reference image${plural(reusable.referenceImageCount)}`}
            </span>
          </div>
        </section>
      )}
      <section className="production-summary autopilot-card">
        <div>
          <span>EPISODE</span>
          <h3>{episode.title}</h3>
          <p>{episode.idea}</p>
        </div>
        <div className="budget-control">
          <label>
            Maximum spend
            <input
              type="number"
              min={0}
              step={0.5}
              value={budgetText}
              aria-invalid={budgetRefused ? true : undefined}
              onChange={changeBudget}
            />
          </label>
          <small>
            {`Estimated ${dollars(episode.estimatedCostCents)} · Recorded spend ${dollars(episode.actualCostCents)}`}
            {episode.cloudCostReceipts.length > 0 && ` · includes ${dollars(accrual)} estimated cloud accrual`}
          </small>
        </div>
        <label className="auto-advance-toggle">
          <input
            type="checkbox"
            checked={episode.autoAdvance}
            disabled={running}
            onChange={(event) => void onChange({ ...episode, autoAdvance: event.target.checked })}
          />
          Continue automatically
          <small>Save each checkpoint, then move to the next available stage.</small>
        </label>
        <div className="production-actions">
          <button
            type="button"
            className="primary"
            disabled={!installed || running || !next.runnable || underBudget}
            title={installed ? undefined : "Automatic production runs in the installed app"}
            onClick={() => void onStart()}
          >
            {startLabel}
          </button>
          <button type="button" className="screenplay-import" disabled={importDisabled} onClick={() => void onImportScreenplay()}>
            Import locked screenplay…
          </button>
        </div>
      </section>
      <RenderModeSummary />
      <Timeline episode={episode} />
      {error !== null && (
        <section className="production-error">
          <strong>Production stopped safely.</strong>
          <p>{error}</p>
        </section>
      )}
    </div>
  );
}

export function EpisodeProducerPage(props: EpisodeProducerPageProps) {
  const { series, episode, items, onOpen, onCreate } = props;
  return (
    <div className="autopilot-page producer-page">
      <div className="producer-topline">
        <section className="autopilot-hero compact">
          <span className="tag">{series.title.toUpperCase()}</span>
          <h2>Describe it. Quorvane produces it.</h2>
          <p>
            The AI may pause for an essential creative answer. Everything else is a durable production job that can be retried
            without losing completed work.
          </p>
        </section>
        <nav className="episode-picker" aria-label="Saved episodes">
          <span>SAVED EPISODES</span>
          {items.map((item) => (
            <button type="button" key={item.id} onClick={() => void onOpen(item.id)}>
              {item.name} <span aria-hidden="true">→</span>
            </button>
          ))}
        </nav>
      </div>
      {episode === null ? (
        <EpisodeCreateCard onCreate={onCreate} />
      ) : (
        <ProductionConsole {...props} episode={episode} key={episode.id} />
      )}
    </div>
  );
}
