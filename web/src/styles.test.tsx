// The style sheet stays plain (no custom properties, fonts, images, imports or transitions; one
// animation), and every class the pages set has a rule, so no component draws unstyled.
/// <reference types="node" />
import { readdirSync, readFileSync } from "node:fs";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";
import { cleanup, screen, waitFor, within } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { generate, parse, walk, type CssNode } from "css-tree";
import type { RunpodJob } from "./bridge/command-records";
import type { EpisodeStage, StepStatus } from "./records/enums";
import type { Episode, Series } from "./records/schemas";
import { ProducerShell, type ProducerActions } from "./producer/ProducerShell";
import type { ProducerPage, ProducerWorkspaceState } from "./production/workspace";
import { FakeNativeBridge } from "./testing/fake-bridge";
import { characterFixture, episodeFixture, seriesFixture } from "./testing/fixtures";
import { renderWithBridge } from "./testing/render-with-bridge";
import { ManualStudio } from "./studio/ManualStudio";
import { studioRooms } from "./studio/studio-logic";

const here = dirname(fileURLToPath(import.meta.url));
const sourceSheet = readFileSync(join(here, "styles.css"), "utf8");
// The page build's assets, when the pages have been built (as they are before every full test run).
const BUILT_ASSETS = join(here, "..", "dist", "assets");

/** Classes that only mark a component's root, or a status that keeps the plain look. */
const ROOT_MARKERS = new Set([
  "producer-page",
  "bible-page",
  "providers-page",
  "settings-page",
  "series-list-card",
  "pending",
  "skipped",
]);

interface SheetFacts {
  classes: Set<string>;
  customProperties: string[];
  urls: number;
  atRules: string[];
  animations: number;
  transitions: string[];
}

function readSheet(text: string): SheetFacts {
  const facts: SheetFacts = { classes: new Set(), customProperties: [], urls: 0, atRules: [], animations: 0, transitions: [] };
  const ast = parse(text, { parseValue: true });
  walk(ast, (node: CssNode) => {
    switch (node.type) {
      case "ClassSelector":
        facts.classes.add(node.name);
        break;
      case "Url":
        facts.urls += 1;
        break;
      case "Atrule":
        facts.atRules.push(node.name.toLowerCase());
        break;
      case "Function":
        if (node.name.toLowerCase() === "var") facts.customProperties.push(generate(node));
        break;
      case "Declaration": {
        const property = node.property.toLowerCase();
        if (property.startsWith("--")) facts.customProperties.push(property);
        if (property === "animation" || property === "animation-name") facts.animations += 1;
        if (property.startsWith("transition")) facts.transitions.push(property);
        break;
      }
      default:
        break;
    }
  });
  return facts;
}

function expectPlain(facts: SheetFacts) {
  expect(facts.customProperties).toEqual([]);
  expect(facts.urls).toBe(0);
  expect(facts.atRules.filter((name) => name === "font-face" || name === "import")).toEqual([]);
  expect(facts.atRules.filter((name) => name === "keyframes")).toHaveLength(1);
  expect(facts.animations).toBe(1);
  expect(facts.transitions).toEqual([]);
}

function builtSheet(): string | null {
  try {
    const css = readdirSync(BUILT_ASSETS).filter((name) => name.endsWith(".css"));
    return css.length === 1 ? readFileSync(join(BUILT_ASSETS, css[0]!), "utf8") : null;
  } catch {
    return null;
  }
}

describe("the style sheet", () => {
  it("is plain CSS with one animation", () => {
    expectPlain(readSheet(sourceSheet));
  });

  const built = builtSheet();
  it.skipIf(built === null)("stays plain once bundled into the one CSS asset", () => {
    const facts = readSheet(built!);
    expectPlain(facts);
    expect(facts.classes).toEqual(readSheet(sourceSheet).classes);
  });

  it("catches what it forbids", () => {
    const facts = readSheet(
      ':root{--ink:#000}a{color:var(--ink);background:url("x.png");transition:color 1s}@import "x.css";@font-face{font-family:X}',
    );
    expect(facts.customProperties).toEqual(["--ink", "var(--ink)"]);
    expect(facts.urls).toBe(1);
    expect(facts.atRules).toEqual(["import", "font-face"]);
    expect(facts.transitions).toEqual(["transition"]);
  });
});

// ---- Every page in jsdom ----

const sheetClasses = readSheet(sourceSheet).classes;
const seen = new Set<string>();

function collectClasses() {
  for (const element of Array.from(document.querySelectorAll("[class]"))) {
    for (const name of Array.from(element.classList)) seen.add(name);
  }
}

const actions: ProducerActions = {
  setPage: () => undefined,
  createSeriesAndOpen: async () => undefined,
  importSeason: async () => undefined,
  openSeries: async () => undefined,
  saveSeries: async () => undefined,
  addEpisode: async () => undefined,
  openEpisode: async () => undefined,
  saveEpisode: async () => undefined,
  importEpisodeScreenplay: async () => undefined,
  runProduction: async () => undefined,
  cancelCloudRender: async () => undefined,
};

function state(page: ProducerPage, overrides: Partial<ProducerWorkspaceState> = {}): ProducerWorkspaceState {
  return {
    page,
    seriesItems: [{ id: "series-1", kind: "series", parentId: null, name: "Harbour Lights", schemaVersion: 1, updatedAt: "2026-03-04T05:06:07.089Z" }],
    episodeItems: [{ id: "episode-1", kind: "episode", parentId: "series-1", name: "The Storm", schemaVersion: 1, updatedAt: "2026-03-04T05:06:07.089Z" }],
    activeSeries: null,
    currentEpisode: null,
    cloudJob: null,
    notice: "",
    runningEpisodeIds: new Set(),
    ...overrides,
  };
}

function withSteps(steps: Partial<Record<EpisodeStage, { status: StepStatus; message?: string; attempt?: number; startedAt?: string }>>, overrides: Partial<Episode> = {}): Episode {
  const base = episodeFixture(overrides);
  return {
    ...base,
    steps: base.steps.map((step) => {
      const change = steps[step.stage];
      return change === undefined ? step : { ...step, message: "", ...change };
    }),
  };
}

const cast: Series = seriesFixture({ characters: [characterFixture()] });

const cloudJob: RunpodJob = {
  jobId: "job-7",
  episodeId: "episode-1",
  sourceFingerprint: "a".repeat(64),
  status: "rendering",
  progressMessage: "Rendering scene 2 of 3",
  progressPercent: 42,
  terminationVerified: false,
};

// A running episode: a retained step, a running step that is rebuilding (second attempt), a
// skipped step, and a cloud render on its way.
const runningEpisode = withSteps(
  {
    idea: { status: "complete", message: "Idea saved" },
    clarifying: { status: "skipped" },
    planning: { status: "complete", message: "Retained 2 characters; the incompatible outline-based plan was replaced." },
    assets: { status: "running", message: "Rebuilding 3 scene images from the screenplay.", attempt: 2, startedAt: "2026-03-04T05:06:07.089Z" },
  },
  { status: "running", currentStage: "assets" },
);

// A stopped episode: voice failed on timing, so the recovery banner and the error show.
const failedEpisode = withSteps(
  {
    idea: { status: "complete", message: "Idea saved" },
    planning: { status: "complete", message: "Planned" },
    voice: { status: "failed", message: "The voice track is longer than the scenes." },
  },
  { status: "failed", currentStage: "voice", lastError: "The voice track is longer than the scenes." },
);

async function show(pageState: ProducerWorkspaceState, bridge = new FakeNativeBridge(), settle?: () => Promise<void>) {
  renderWithBridge(<ProducerShell state={pageState} notice="Saved." actions={actions} />, bridge);
  if (settle !== undefined) await settle();
  collectClasses();
  cleanup();
}

/** A bridge that holds keys for every provider, an authorised channel and FFmpeg. */
function connectedBridge(): FakeNativeBridge {
  const bridge = new FakeNativeBridge();
  bridge.credentials.youtubeClient = true;
  bridge.reply("check_youtube_authorization", () => ({ clientConfigured: true, authorized: true, channelId: "UC1", channelTitle: "Harbour" }));
  bridge.reply("check_ffmpeg", "/usr/bin/ffmpeg");
  for (const command of ["get_openai_api_key_status", "get_runware_api_key_status", "get_runpod_api_key_status"]) {
    bridge.reply(command, { configured: true });
  }
  return bridge;
}

describe("every class the pages set", () => {
  afterAll(() => localStorage.clear());

  it("has a rule, apart from the root markers", async () => {
    await show(state("Library"));
    await show(state("Library", { seriesItems: [] }));
    await show(state("Series Bible", { activeSeries: seriesFixture() }));
    await show(state("Series Bible", { activeSeries: cast }));
    await show(state("Episode Producer", { activeSeries: cast, currentEpisode: null }));
    await show(
      state("Episode Producer", {
        activeSeries: cast,
        currentEpisode: runningEpisode,
        cloudJob,
        runningEpisodeIds: new Set(["episode-1"]),
      }),
    );
    await show(state("Episode Producer", { activeSeries: cast, currentEpisode: failedEpisode }));
    await show(state("Providers"), new FakeNativeBridge(), async () => {
      await screen.findAllByRole("heading");
    });
    const connected = connectedBridge();
    await show(state("Providers"), connected, async () => {
      await waitFor(() => expect(document.querySelector(".provider-dot.ready")).not.toBeNull());
    });
    await show(state("Settings", { activeSeries: cast }), connectedBridge(), async () => {
      await waitFor(() => expect(document.querySelector(".owner-checklist-items li.ready")).not.toBeNull());
    });
    await show(state("Settings"), new FakeNativeBridge({ installed: false }));
    await show(state("Manual Studio"));

    // The manual studio: every room of a new project, unsaved after an edit.
    const bridge = new FakeNativeBridge();
    bridge.reply("check_ffmpeg", "/usr/bin/ffmpeg");
    renderWithBridge(<ManualStudio download={bridge.download} />, bridge);
    collectClasses();
    const user = userEvent.setup();
    await user.type(screen.getByLabelText("Project name"), "Lamp Keeper");
    await user.click(screen.getByRole("button", { name: "Create project →" }));
    const rooms = within(screen.getByRole("navigation", { name: "Studio rooms" }));
    for (const room of studioRooms) {
      const button = rooms.getByRole("button", { name: room });
      if (button.hasAttribute("disabled")) continue;
      await user.click(button);
      await waitFor(() => expect(screen.getByRole("heading", { level: 1 }).textContent).toBe(room));
      collectClasses();
    }
    await user.click(rooms.getByRole("button", { name: "Script" }));
    await user.type(screen.getAllByRole("textbox").at(-1)!, " More.");
    collectClasses();
    cleanup();

    // The states this test means to reach are reached.
    for (const name of ["active", "running", "rebuilding", "retained", "complete", "failed", "working-pulse", "production-recovery", "production-error", "cloud-job-progress", "production-attempt-history", "connected", "ready", "manual-return", "studio", "dirty", "quality-studio", "director-studio", "generate-studio", "editor", "welcome"]) {
      expect(seen, name).toContain(name);
    }
    const unstyled = [...seen].filter((name) => !sheetClasses.has(name) && !ROOT_MARKERS.has(name)).sort();
    expect(unstyled).toEqual([]);
  });
});
