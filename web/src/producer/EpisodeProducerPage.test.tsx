import { act, fireEvent, screen, within } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import type { RunpodJob } from "../bridge/command-records";
import type { EpisodeStage, StepStatus } from "../records/enums";
import type { Episode } from "../records/schemas";
import { CLOUD_RENDER_PREFERENCES_KEY } from "../production/cloud-render";
import { FakeNativeBridge } from "../testing/fake-bridge";
import { episodeFixture, seriesFixture } from "../testing/fixtures";
import { renderWithBridge } from "../testing/render-with-bridge";
import { EpisodeProducerPage, formatElapsed, runningStageText, type EpisodeProducerPageProps } from "./EpisodeProducerPage";

const START = Date.parse("2026-03-04T05:00:00.000Z");

function handlers() {
  return {
    onCreate: vi.fn(),
    onOpen: vi.fn(),
    onChange: vi.fn(),
    onImportScreenplay: vi.fn(),
    onStart: vi.fn(),
    onCancelRunpod: vi.fn(),
  };
}

function show(overrides: Partial<EpisodeProducerPageProps> = {}, bridge = new FakeNativeBridge()) {
  const props: EpisodeProducerPageProps = {
    series: seriesFixture(),
    episode: null,
    items: [],
    runpodJob: null,
    ...handlers(),
    ...overrides,
  };
  const view = renderWithBridge(<EpisodeProducerPage {...props} />, bridge);
  return { props, view };
}

/** An episode whose steps have the given statuses (and messages); the rest pending. */
function episodeWith(steps: Partial<Record<EpisodeStage, { status: StepStatus; message?: string; startedAt?: string; attempt?: number }>>, overrides: Partial<Episode> = {}): Episode {
  const base = episodeFixture(overrides);
  return {
    ...base,
    steps: base.steps.map((step) => {
      const change = steps[step.stage];
      return change === undefined ? step : { ...step, message: "", ...change };
    }),
  };
}

const startButton = () => within(document.querySelector(".production-actions") as HTMLElement).getAllByRole("button")[0]!;

function job(overrides: Partial<RunpodJob> = {}): RunpodJob {
  return {
    jobId: "job-7",
    episodeId: "episode-1",
    sourceFingerprint: "a".repeat(64),
    status: "waiting_capacity",
    progressMessage: "Waiting for a GPU",
    progressPercent: 4.6,
    terminationVerified: false,
    ...overrides,
  };
}

afterEach(() => {
  vi.useRealTimers();
  localStorage.clear();
});

describe("text functions", () => {
  it("formats elapsed seconds and names the running stage", () => {
    expect([-3, 0, 42, 59.9, 60, 65, 3_601].map(formatElapsed)).toEqual(["0s", "0s", "42s", "59s", "1m 00s", "1m 05s", "60m 01s"]);
    expect(runningStageText("quality-control", 5)).toBe("quality control is still working · 5s. Completed checkpoints are already saved.");
    expect(runningStageText("voice", 65)).toBe(
      "Generating and assembling voice · 1m 05s. Provider generation and local audio assembly can take several minutes.",
    );
  });
});

describe("episode creation card", () => {
  it("shows the live estimate, and none outside 0.25 to 60 minutes", async () => {
    const user = userEvent.setup();
    show();
    expect(screen.getByText("$2.70")).toBeTruthy();
    expect(screen.getByText("$5.00 workflow stop limit · 27 new assets · 18s hero motion")).toBeTruthy();
    const length = screen.getByRole("spinbutton", { name: /Target length/ });
    await user.clear(length);
    await user.type(length, "0.25");
    expect(screen.getByText("$0.37")).toBeTruthy();
    expect(screen.getByText("$2.00 workflow stop limit · 3 new assets · 1s hero motion")).toBeTruthy();
    for (const outside of ["", "0.2", "61"]) {
      fireEvent.change(length, { target: { value: outside } });
      expect(screen.queryByText(/workflow stop limit/), `length "${outside}"`).toBeNull();
      expect(screen.getByText("ECONOMY ESTIMATE")).toBeTruthy();
    }
  });

  it("says why a length out of range has no estimate, and Create episode waits for one in range", async () => {
    const user = userEvent.setup();
    const { props } = show();
    const create = screen.getByRole("button", { name: "Create episode →" }) as HTMLButtonElement;
    const length = screen.getByRole("spinbutton", { name: /Target length/ });
    await user.type(screen.getByLabelText("What should this episode be about?"), "A lighthouse keeper's storm");
    for (const outside of ["", "0.2", "61", "-3"]) {
      fireEvent.change(length, { target: { value: outside } });
      expect(screen.getByText("Choose a target length from 0.25 to 60 minutes for an estimate.")).toBeTruthy();
      expect(length.getAttribute("aria-invalid"), `length "${outside}"`).toBe("true");
      expect(create.disabled).toBe(true);
    }
    await user.click(create);
    expect(props.onCreate).not.toHaveBeenCalled();
    fireEvent.change(length, { target: { value: "60" } });
    expect(screen.queryByText(/Choose a target length/)).toBeNull();
    expect(length.getAttribute("aria-invalid")).toBeNull();
    expect(create.disabled).toBe(false);
  });

  it("creates only from 12 trimmed characters, with the idea as typed and whole seconds", async () => {
    const user = userEvent.setup();
    const { props } = show();
    const create = screen.getByRole("button", { name: "Create episode →" }) as HTMLButtonElement;
    const idea = screen.getByLabelText("What should this episode be about?");
    await user.type(idea, "   eleven char   ");
    expect(create.disabled).toBe(true);
    await user.clear(idea);
    await user.type(idea, "  twelve chars ");
    expect(create.disabled).toBe(false);
    fireEvent.change(screen.getByRole("spinbutton", { name: /Target length/ }), { target: { value: "2.51" } });
    await user.click(create);
    expect(props.onCreate).toHaveBeenCalledWith("  twelve chars ", 151);
    expect((idea as HTMLTextAreaElement).value).toBe("  twelve chars ");
  });

  it("lists the saved episodes and opens one", async () => {
    const user = userEvent.setup();
    const item = { id: "episode-9", kind: "episode", parentId: "series-1", name: "Fog Bank", schemaVersion: 1, updatedAt: "2026-03-04T05:06:07.089Z" };
    const { props } = show({ items: [item] });
    expect(screen.getByText("HARBOUR LIGHTS")).toBeTruthy();
    await user.click(screen.getByRole("button", { name: /Fog Bank/ }));
    expect(props.onOpen).toHaveBeenCalledWith("episode-9");
  });
});

describe("production console", () => {
  it("labels the start button by the first rule that applies", () => {
    const cases: [string, Episode, boolean, string, boolean][] = [
      ["preview", episodeFixture(), false, "Install app to produce", true],
      ["new episode", episodeFixture(), true, "Start automatic production", false],
      [
        "paused later",
        episodeWith({ idea: { status: "skipped" }, clarifying: { status: "skipped" }, planning: { status: "complete" } }, { status: "paused", currentStage: "characters" }),
        true,
        "Resume production",
        false,
      ],
      [
        "all done",
        episodeWith(
          Object.fromEntries(
            (["planning", "characters", "assets", "voice", "editing", "quality-control", "thumbnail", "uploading"] as const).map((s) => [s, { status: "complete" as const }]),
          ),
          { status: "complete", currentStage: "complete" },
        ),
        true,
        "Stopped at complete",
        true,
      ],
      ["under the estimate", episodeFixture({ approvedBudgetCents: 269 }), true, "Start automatic production", true],
    ];
    for (const [what, episode, installed, label, disabled] of cases) {
      const { view } = show({ episode }, new FakeNativeBridge({ installed }));
      const button = startButton() as HTMLButtonElement;
      expect(button.textContent, what).toBe(label);
      expect(button.disabled, what).toBe(disabled);
      expect(button.title, what).toBe(installed ? "" : "Automatic production runs in the installed app");
      view.unmount();
    }
  });

  it("runs a one-second clock while a step runs, restarted per attempt and stopped on unmount", () => {
    vi.useFakeTimers();
    vi.setSystemTime(START + 59_000);
    const running = (startedAt: string) =>
      episodeWith({ voice: { status: "running", startedAt, attempt: 1 } }, { status: "running", currentStage: "voice" });
    const { props, view } = show({ episode: running(new Date(START).toISOString()) });
    expect(startButton().textContent).toBe("Producing… 0:59");
    expect((startButton() as HTMLButtonElement).disabled).toBe(true);
    expect(screen.getByRole("timer").textContent).toContain("Quorvane has not frozen.");
    expect(screen.getByRole("timer").textContent).toContain("Generating and assembling voice · 59s.");
    act(() => vi.advanceTimersByTime(1_000));
    expect(startButton().textContent).toBe("Producing… 1:00");
    expect(screen.getByRole("timer").textContent).toContain("voice · 1m 00s.");

    // A new attempt counts from its own start; an unreadable start counts as 0s.
    view.rerender(<EpisodeProducerPage {...props} episode={running(new Date(START + 55_000).toISOString())} />);
    expect(screen.getByRole("timer").textContent).toContain("voice · 5s.");
    view.rerender(<EpisodeProducerPage {...props} episode={running("not a time")} />);
    expect(screen.getByRole("timer").textContent).toContain("voice · 0s.");
    view.unmount();
    expect(vi.getTimerCount()).toBe(0);
  });

  it("starts the clock when a step starts running on an open page, and stops it when none runs", () => {
    vi.useFakeTimers();
    vi.setSystemTime(START);
    const idle = episodeFixture();
    const { props, view } = show({ episode: idle });
    expect(screen.queryByRole("timer")).toBeNull();
    act(() => vi.advanceTimersByTime(30_000));
    const started = episodeWith({ planning: { status: "running", startedAt: new Date(START + 30_000).toISOString(), attempt: 1 } }, { status: "running", currentStage: "planning" });
    view.rerender(<EpisodeProducerPage {...props} episode={started} />);
    act(() => vi.advanceTimersByTime(2_000));
    expect(screen.getByRole("timer").textContent).toContain("planning is still working · 2s.");
    expect(startButton().textContent).toBe("Producing… 0:02");
    view.rerender(<EpisodeProducerPage {...props} episode={idle} />);
    expect(screen.queryByRole("timer")).toBeNull();
    expect(vi.getTimerCount()).toBe(0);
  });

  it("stores Maximum spend as whole cents and shows the spend line", () => {
    const episode = episodeFixture({ actualCostCents: 37, cloudCostReceipts: [{ jobId: "job-7", estimatedAccruedCostCents: 37 }] });
    const { props } = show({ episode });
    expect(screen.getByText("Estimated $2.70 · Recorded spend $0.37 · includes $0.37 estimated cloud accrual")).toBeTruthy();
    const budget = screen.getByRole("spinbutton", { name: "Maximum spend" }) as HTMLInputElement;
    expect(budget.value).toBe("5");
    fireEvent.change(budget, { target: { value: "4.5" } });
    expect(props.onChange).toHaveBeenLastCalledWith({ ...episode, approvedBudgetCents: 450 });
    fireEvent.change(budget, { target: { value: "" } });
    expect(props.onChange).toHaveBeenLastCalledWith({ ...episode, approvedBudgetCents: 0 });
    fireEvent.click(screen.getByRole("checkbox", { name: /Continue automatically/ }));
    expect(props.onChange).toHaveBeenLastCalledWith({ ...episode, autoAdvance: false });
  });

  it("shows the spend line without the accrual part when there are no cloud receipts", () => {
    show({ episode: episodeFixture({ actualCostCents: 37 }) });
    expect(screen.getByText("Estimated $2.70 · Recorded spend $0.37")).toBeTruthy();
  });

  it("shows the cloud job panel by status", async () => {
    const user = userEvent.setup();
    const cases: [RunpodJob, { cancel: boolean; resume: boolean; warning: boolean; panel: boolean }][] = [
      [job(), { cancel: true, resume: true, warning: false, panel: true }],
      [job({ status: "cancel_requested" }), { cancel: false, resume: true, warning: false, panel: true }],
      [job({ status: "cancelled", terminationVerified: false }), { cancel: false, resume: false, warning: true, panel: true }],
      [job({ status: "completed", progressPercent: 100 }), { cancel: false, resume: false, warning: false, panel: false }],
    ];
    for (const [runpodJob, expected] of cases) {
      const { view } = show({ episode: episodeFixture(), runpodJob });
      const what = runpodJob.status;
      expect(screen.queryByText(/^Cloud Render · /) !== null, what).toBe(expected.panel);
      expect(screen.queryByRole("button", { name: "Request cancel" }) !== null, what).toBe(expected.cancel);
      expect(screen.queryByRole("button", { name: "Resume saved job" }) !== null, what).toBe(expected.resume);
      expect(screen.queryByText("Cancellation requested—termination is not confirmed yet.") !== null, what).toBe(expected.warning);
      view.unmount();
    }

    const { props } = show({ episode: episodeFixture(), runpodJob: job() });
    expect(screen.getByText("Cloud Render · waiting capacity")).toBeTruthy();
    expect(screen.getByText("Waiting for cheapest available GPU")).toBeTruthy();
    expect(screen.getByText("5%")).toBeTruthy();
    expect(
      screen.getByText("Job job-7. Resume polls this saved job and never submits a duplicate. A cancel is final only after Pod termination is verified."),
    ).toBeTruthy();
    await user.click(screen.getByRole("button", { name: "Request cancel" }));
    await user.click(screen.getByRole("button", { name: "Resume saved job" }));
    expect(props.onCancelRunpod).toHaveBeenCalledTimes(1);
    expect(props.onStart).toHaveBeenCalledTimes(1);
  });

  it("names the GPU, rate, speed and accrual once the job reports them, and hides Resume while the episode runs", () => {
    show({
      episode: episodeFixture({ status: "running" }),
      runpodJob: job({ status: "rendering", gpuType: "NVIDIA RTX A5000", hourlyRateCents: 22, fps: 41.26, estimatedAccruedCostCents: 3 }),
    });
    expect(screen.getByText("NVIDIA RTX A5000 · $0.22/hr · 41.3 fps · ~$0.03 accrued")).toBeTruthy();
    expect(screen.queryByRole("button", { name: "Resume saved job" })).toBeNull();
  });

  it("marks the timeline: skipped and pending numbers, ticks, names and reuse tags", () => {
    const episode = episodeWith(
      {
        idea: { status: "skipped" },
        clarifying: { status: "skipped" },
        planning: { status: "complete", message: "Planned 3 scenes." },
        characters: { status: "complete", message: "2 character references reused; 1 missing reference generated or restored from cache." },
        assets: { status: "failed", message: "Rebuilding incompatible scene assets from the corrected full-screenplay shot plan." },
      },
      { status: "failed", currentStage: "assets", lastError: "Runware is down." },
    );
    show({ episode });
    const cards = [...document.querySelectorAll(".production-step")] as HTMLElement[];
    expect(cards).toHaveLength(11);
    expect(cards.map((card) => card.firstElementChild!.textContent)).toEqual(["01", "02", "✓", "✓", "05", "06", "07", "08", "09", "10", "11"]);
    expect(cards[7]!.textContent).toContain("quality control");
    expect(cards[3]!.textContent).toContain("REUSED");
    expect(cards[3]!.className).toBe("production-step complete retained");
    expect(cards[4]!.textContent).toContain("REBUILD");
    expect(cards[4]!.className).toBe("production-step failed rebuilding");
    expect(cards[5]!.className).toBe("production-step pending");
    expect(screen.getByText("Production stopped safely.")).toBeTruthy();
    expect(screen.getByText("Runware is down.")).toBeTruthy();
  });

  it("does not tag a report of no reused references, and shows a prior attempt", () => {
    const episode = episodeWith(
      {
        characters: { status: "complete", message: "0 character references reused; 3 missing references generated or restored from cache." },
        assets: { status: "running", message: "The image service timed out.", attempt: 2, startedAt: "2026-03-04T05:00:00.000Z" },
      },
      { status: "running", currentStage: "assets" },
    );
    show({ episode });
    expect(screen.queryByText(/REUSED/)).toBeNull();
    expect(screen.getByText("Attempt 2 is in progress. This is the current status.")).toBeTruthy();
    expect(screen.getByText("Prior attempt 1")).toBeTruthy();
    expect(screen.getByText("The image service timed out.")).toBeTruthy();
  });

  it("shows the render mode from the stored preferences at every drawing", () => {
    const { props, view } = show({ episode: episodeFixture() });
    expect(screen.getByText("Local FFmpeg")).toBeTruthy();
    expect(screen.getByText("No cloud Pod will be created. Change the default in Providers.")).toBeTruthy();
    localStorage.setItem(CLOUD_RENDER_PREFERENCES_KEY, JSON.stringify({ enabledByDefault: true }));
    view.rerender(<EpisodeProducerPage {...props} />);
    expect(screen.getByText("Cheapest Cloud Render")).toBeTruthy();
    expect(screen.getByText("A5000 → 3090 · $0.22/hr ceiling · $0.50 job ceiling · local fallback on")).toBeTruthy();
    localStorage.setItem(
      CLOUD_RENDER_PREFERENCES_KEY,
      JSON.stringify({ enabledByDefault: true, costCapCents: 120, maxHourlyRateCents: 39, allowL4Fallback: true, localFallback: false }),
    );
    view.rerender(<EpisodeProducerPage {...props} />);
    expect(screen.getByText("A5000 → 3090 → premium fallbacks · $0.39/hr ceiling · $1.20 job ceiling · local fallback off")).toBeTruthy();
  });
});
