import { act, fireEvent, screen, within } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import type { Project } from "../records/schemas";
import { FakeNativeBridge } from "../testing/fake-bridge";
import { FIXED_TIME, projectFixture } from "../testing/fixtures";
import { storyPlan } from "../testing/producer-harness";
import { renderWithBridge } from "../testing/render-with-bridge";
import { ScriptRoom } from "./ScriptRoom";
import { StoryDirectorRoom } from "./StoryDirectorRoom";
import { RoomHost, showRoom } from "./testing";

beforeEach(() => {
  vi.useFakeTimers({ toFake: ["Date"] });
  vi.setSystemTime(new Date(FIXED_TIME));
});
afterEach(() => vi.useRealTimers());

const threeSections = (): Project["script"] => [
  { id: "s-hook", kind: "hook", title: "Hook", content: "", locked: false, version: 1 },
  { id: "s-setup", kind: "setup", title: "Setup", content: "", locked: false, version: 1 },
  { id: "s-payoff", kind: "payoff", title: "Payoff", content: "", locked: false, version: 1 },
];

describe("ScriptRoom", () => {
  function showScript(project: Project) {
    const changes: Project[] = [];
    renderWithBridge(
      <RoomHost initial={project} onChange={(next) => changes.push(next)} room={(props) => <ScriptRoom {...props} />} />,
      new FakeNativeBridge(),
    );
    return { changes, user: userEvent.setup() };
  }

  it("raises a section's version once per typed character; the lock leaves it", async () => {
    const { changes, user } = showScript(projectFixture({ script: threeSections(), updatedAt: "2026-01-01T00:00:00.000Z" }));
    vi.setSystemTime(new Date("2026-03-04T06:00:00.000Z"));
    await user.type(screen.getByLabelText("setup content"), "abc");
    expect(screen.getByText("Version 4")).toBeTruthy();
    const typed = changes.at(-1)!;
    expect(typed.script[1]).toMatchObject({ content: "abc", version: 4 });
    expect(typed.updatedAt).toBe("2026-03-04T06:00:00.000Z");

    const card = screen.getByLabelText("setup content").closest("article") as HTMLElement;
    vi.setSystemTime(new Date("2026-03-04T07:00:00.000Z"));
    await user.click(within(card).getByRole("button", { name: "○ Unlocked" }));
    expect(within(card).getByText("Protected from edits")).toBeTruthy();
    await user.click(within(card).getByRole("button", { name: "● Locked" }));
    const unlocked = changes.at(-1)!;
    expect(unlocked.script[1]).toMatchObject({ locked: false, version: 4 });
    expect(unlocked.updatedAt).toBe("2026-03-04T06:00:00.000Z");
    expect(changes).toHaveLength(5);
    expect(within(card).getByText("02 / SETUP")).toBeTruthy();
  });

  it.each([
    [["one two", "  three  ", ""], "3 words · ~1 min"],
    [["", "", ""], "0 words · ~0 min"],
    [[Array.from({ length: 146 }, () => "w").join(" "), "", ""], "146 words · ~2 min"],
  ])("counts the words of %j as %s", (contents, shown) => {
    const script = threeSections().map((section, index) => ({ ...section, content: contents[index]! }));
    showScript(projectFixture({ script }));
    expect(screen.getByText(shown)).toBeTruthy();
  });
});

describe("StoryDirectorRoom", () => {
  const result = (overrides: Record<string, unknown> = {}) => ({
    plan: storyPlan(3),
    provider: "openai-responses",
    model: "gpt-5.6-sol",
    requestId: "req_42",
    generatedAt: "2026-03-04T05:06:07Z",
    inputTokens: 900,
    outputTokens: null,
    actualCostCents: null,
    ...overrides,
  });

  const showDirector = (project: Project, bridge = configuredBridge()) =>
    showRoom(project, (props) => <StoryDirectorRoom {...props} />, bridge);

  function configuredBridge() {
    const bridge = new FakeNativeBridge();
    bridge.credentials.openai = true;
    return bridge;
  }

  const button = () => document.querySelector<HTMLButtonElement>(".director-form .render-button")!;
  const notice = () => screen.getByRole("status").textContent;
  const brief = () => screen.getByLabelText("Creative brief") as HTMLTextAreaElement;
  const runtime = () => screen.getByLabelText("Runtime (seconds)") as HTMLInputElement;

  it("opens with the default texts and the rounded runtime", async () => {
    await showDirector(projectFixture({ topic: "", audience: "", tone: "", targetDurationSeconds: 62.4 }));
    expect(brief().value).toBe(
      "Tell an original, emotionally clear story about a small character facing a relatable problem and earning a satisfying change.",
    );
    expect((screen.getByLabelText("Audience") as HTMLInputElement).value).toBe("Curious adults and older teens");
    expect((screen.getByLabelText("Tone") as HTMLInputElement).value).toBe("Warm, witty, cinematic");
    expect(runtime().value).toBe("62");
    expect(notice()).toBe("OpenAI is ready. Nothing is charged until you generate a plan.");
    expect(screen.getByText("GPT-5.6 Sol")).toBeTruthy();
  });

  it.each([
    [false, "Save an OpenAI key in Providers to use Story Director."],
    [undefined, "Could not check the saved OpenAI key."],
  ])("without a usable key (configured %s) says so and links to Providers", async (configured, text) => {
    const bridge = new FakeNativeBridge();
    if (configured === undefined) bridge.reject("check_openai_api_key", "Credential check task failed");
    const { rooms, user } = await showDirector(projectFixture(), bridge);
    expect(notice()).toBe(text);
    await user.click(screen.getByRole("checkbox"));
    expect(button().disabled).toBe(true);
    await user.click(screen.getByRole("button", { name: "Configure OpenAI in Providers" }));
    expect(rooms).toEqual(["Providers"]);
  });

  it("needs a brief of 12 characters and the approval", async () => {
    const { user } = await showDirector(projectFixture());
    await user.clear(brief());
    await user.type(brief(), "  abcdefghijk  ");
    await user.click(screen.getByRole("checkbox", { name: /I approve one paid OpenAI story request/ }));
    expect(button().disabled).toBe(true);
    await user.type(brief(), "l");
    expect(button().disabled).toBe(false);
    expect(button().textContent).toBe("Create story package →");
    await user.clear(screen.getByLabelText("Tone"));
    expect(button().disabled).toBe(true);
  });

  it.each(["10", "901", ""])("refuses a runtime of %j without a call", async (seconds) => {
    const { bridge, user } = await showDirector(projectFixture());
    await user.click(screen.getByRole("checkbox"));
    fireEvent.change(runtime(), { target: { value: seconds } });
    await user.click(button());
    expect(notice()).toBe("Story generation failed. Your project was not changed.");
    expect(screen.getByRole("status").className).toBe("local-notice error");
    expect(bridge.callsOf("generate_story_plan")).toHaveLength(0);
  });

  it("shows a rejection unchanged and leaves the project alone", async () => {
    const bridge = configuredBridge().reject("generate_story_plan", "OpenAI story request failed with HTTP status 429");
    const { changes, user } = await showDirector(projectFixture(), bridge);
    await user.click(screen.getByRole("checkbox"));
    await user.click(button());
    expect(notice()).toBe("OpenAI story request failed with HTTP status 429");
    expect(changes).toHaveLength(0);
  });

  it("sends the request, shows the plan for review and applies it only on request, keeping locked sections", async () => {
    const bridge = configuredBridge().reply("generate_story_plan", result());
    const hook = { id: "mine-hook", kind: "hook" as const, title: "My hook", content: "Mine.", locked: true, version: 7 };
    const setup = { id: "mine-setup", kind: "setup" as const, title: "My setup", content: "Kept.", locked: true, version: 3 };
    const project = projectFixture({ aspectRatio: "9:16", script: [hook, setup], targetDurationSeconds: 90 });
    const { changes, rooms, user, changeFromOutside } = await showDirector(project, bridge);
    await user.selectOptions(screen.getByLabelText("Direction model"), "balanced");
    expect(screen.getByText("GPT-5.6 Terra")).toBeTruthy();
    await user.click(screen.getByRole("checkbox"));
    await user.click(button());

    expect(bridge.callsOf("generate_story_plan")[0]!.args).toEqual({
      request: {
        creativeBrief: "A keeper and a storm",
        audience: "Everyone",
        tone: "Warm",
        aspectRatio: "9:16",
        targetDurationSeconds: 90,
        modelMode: "balanced",
        costAcknowledged: true,
      },
    });
    expect(notice()).toBe("Plan ready for review. Your project has not been changed yet.");
    expect(changes).toHaveLength(0);
    expect(screen.getByRole("heading", { name: "The Storm" })).toBeTruthy();
    expect(screen.getByText("600 sec")).toBeTruthy();
    expect(screen.getAllByText("200s · push in")).toHaveLength(3);
    expect(screen.getByText("Request req_42 · Unreported output tokens · Actual cost not reported by provider")).toBeTruthy();
    expect(button().textContent).toBe("Generate a new direction →");

    // Another room's edit made while the plan was under review is not undone by applying it.
    await changeFromOutside((latest) => ({ ...latest, name: "Renamed meanwhile" }));
    await user.click(screen.getByRole("button", { name: "Apply plan to project →" }));
    const applied = changes.at(-1)!;
    expect(applied.name).toBe("Renamed meanwhile");
    expect(applied.script.map((section) => section.id)).toEqual(["mine-hook", applied.script[1]!.id, applied.script[2]!.id, "mine-setup"]);
    expect(applied.script[0]).toEqual(hook);
    expect(applied.script[3]).toEqual(setup);
    expect(applied.script.slice(1, 3).map((section) => section.title)).toEqual(["Climb", "Light"]);
    expect(applied).toMatchObject({ topic: "A keeper and a storm", goal: "Keep the light burning", currentStage: "script", targetDurationSeconds: 600 });
    expect(notice()).toBe(
      "Applied the reviewed plan. Locked script sections and scenes were preserved. Save the project when ready.",
    );

    await user.click(screen.getByRole("button", { name: "Keep current project" }));
    expect(rooms).toEqual(["Script"]);
  });

  it("shows a reported cost and token count", async () => {
    const bridge = configuredBridge().reply("generate_story_plan", result({ outputTokens: 1234, actualCostCents: 56 }));
    const { user } = await showDirector(projectFixture(), bridge);
    await user.click(screen.getByRole("checkbox"));
    await user.click(button());
    expect(screen.getByText("Request req_42 · 1234 output tokens · Actual cost $0.56")).toBeTruthy();
  });

  it.each([
    ["answered", (bridge: FakeNativeBridge) => bridge.reply("generate_story_plan", result())],
    ["rejected", (bridge: FakeNativeBridge) => bridge.reject("generate_story_plan", "OpenAI story request failed with HTTP status 500")],
  ])("asks for a new approval after a request that was %s", async (_outcome, answer) => {
    const bridge = answer(configuredBridge());
    const { user } = await showDirector(projectFixture(), bridge);
    const approval = () => screen.getByRole("checkbox", { name: /I approve one paid OpenAI story request/ }) as HTMLInputElement;
    await user.click(approval());
    await user.click(button());
    expect(bridge.callsOf("generate_story_plan")).toHaveLength(1);
    expect(approval().checked).toBe(false);
    expect(button().disabled).toBe(true);
    await user.click(button());
    expect(bridge.callsOf("generate_story_plan")).toHaveLength(1);
    await user.click(approval());
    await user.click(button());
    expect(bridge.callsOf("generate_story_plan")).toHaveLength(2);
  });

  it("keeps the approval when the fields are refused and nothing is sent", async () => {
    const { bridge, user } = await showDirector(projectFixture());
    await user.click(screen.getByRole("checkbox"));
    fireEvent.change(runtime(), { target: { value: "901" } });
    await user.click(button());
    expect(bridge.callsOf("generate_story_plan")).toHaveLength(0);
    expect((screen.getByRole("checkbox") as HTMLInputElement).checked).toBe(true);
  });

  it("makes no call in the browser preview", async () => {
    const bridge = new FakeNativeBridge({ installed: false });
    await showDirector(projectFixture(), bridge);
    expect(notice()).toBe("Story Director is available in the installed app.");
    expect(button().disabled).toBe(true);
    expect(bridge.calls).toHaveLength(0);
  });
});
