import { act, cleanup, fireEvent, screen } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import type { Project } from "../records/schemas";
import { FakeNativeBridge } from "../testing/fake-bridge";
import { FIXED_TIME, projectFixture } from "../testing/fixtures";
import { GenerateRoom } from "./GenerateRoom";
import { showRoom } from "./testing";

beforeEach(() => {
  vi.useFakeTimers({ toFake: ["Date"] });
  vi.setSystemTime(new Date(FIXED_TIME));
});
afterEach(() => vi.useRealTimers());

const PNG = "/home/creator/Pictures/scene.png";

function imageResult(overrides: Record<string, unknown> = {}) {
  return {
    outputPath: PNG,
    previewDataUrl: "data:image/png;base64,iVBORw0KGgo=",
    bytesWritten: 2048,
    width: 1536,
    height: 1024,
    mimeType: "image/png",
    provenance: {
      provider: "openai-images",
      model: "gpt-image-2",
      requestId: "req_img_1",
      executionMode: "live",
      generatedAt: "2026-03-04T05:06:07Z",
      prompt: "A lighthouse",
      size: "1536x1024",
      quality: "high",
      outputFormat: "png",
      transparentBackground: false,
      authorizedMaximumCents: 100,
      actualCostCents: null,
      ...overrides,
    },
  };
}

function configuredBridge() {
  const bridge = new FakeNativeBridge();
  bridge.credentials.openai = true;
  bridge.reply("shell:dialog|save", PNG);
  return bridge;
}

const showGenerate = (project: Project, bridge = configuredBridge()) =>
  showRoom(project, (props) => <GenerateRoom {...props} />, bridge);

const button = () => document.querySelector<HTMLButtonElement>(".spend-panel .render-button")!;
const notice = () => document.querySelector(".notice-row [role=status]")?.textContent;
const amount = () => screen.getByLabelText("Cost acknowledgement amount (USD)") as HTMLInputElement;

async function fillBrief(user: ReturnType<typeof userEvent.setup>) {
  await user.type(screen.getByLabelText("Prompt"), "A lighthouse");
  await user.click(screen.getByRole("button", { name: "Choose…" }));
  await user.click(screen.getByRole("checkbox", { name: /I acknowledge this paid request/ }));
}

describe("GenerateRoom", () => {
  it.each([
    ["0.001", "0.00", true],
    ["0.01", "0.01", false],
    ["1.00", "1.00", false],
    ["", "0.00", true],
  ])("an amount of %j acknowledges $%s (disabled: %s)", async (typed, shown, disabled) => {
    const { user } = await showGenerate(projectFixture());
    await fillBrief(user);
    fireEvent.change(amount(), { target: { value: typed } });
    expect(screen.getByText(`Acknowledged $${shown} USD`)).toBeTruthy();
    expect(button().disabled).toBe(disabled);
  });

  it.each([
    ["Café: Night #2", "Caf Night 2.png"],
    ["✨ ★", "quorvane-image.png"],
  ])("proposes a file name for %j", async (name, proposed) => {
    const { bridge, user } = await showGenerate(projectFixture({ name }));
    await user.click(screen.getByRole("button", { name: "Choose…" }));
    expect(bridge.callsOf("shell:dialog|save")[0]!.args).toEqual({
      options: { defaultPath: proposed, filters: [{ name: "PNG image", extensions: ["png"] }] },
    });
    expect((screen.getByLabelText("PNG destination") as HTMLInputElement).value).toBe(PNG);
  });

  it("sends one acknowledged request and appends the image as the last export scene of the latest project", async () => {
    let answer: (value: unknown) => void = () => undefined;
    const bridge = configuredBridge().reply("generate_openai_image", () => new Promise((resolve) => (answer = resolve)));
    const draft = { scenes: [{ id: "a", sourcePath: "/a.png", durationSeconds: 9, motion: "still" as const }], audioPath: "/music.mp3" };
    const { changes, rooms, user, changeFromOutside } = await showGenerate(projectFixture({ renderDraft: draft }), bridge);
    expect(screen.getByText("● OpenAI key saved")).toBeTruthy();
    await fillBrief(user);
    await user.selectOptions(screen.getByLabelText("Canvas"), "1024x1024");
    await user.click(button());
    expect(bridge.callsOf("generate_openai_image")[0]!.args).toEqual({
      request: {
        prompt: "A lighthouse",
        outputPath: PNG,
        size: "1024x1024",
        transparentBackground: false,
        overwrite: false,
        spendApproved: true,
        authorizedMaximumCents: 100,
      },
    });
    expect(button().textContent).toBe("Generating PNG…");
    expect(notice()).toBe("OpenAI is generating one high-quality PNG. Keep Quorvane open.");
    expect(screen.queryByRole("button", { name: "Dismiss" })).toBeNull();

    // Edited elsewhere while the image was being made: that edit stays.
    await changeFromOutside((latest) => ({ ...latest, name: "Renamed meanwhile" }));
    vi.setSystemTime(new Date("2026-03-04T06:00:00.000Z"));
    await act(async () => answer(imageResult()));

    expect(notice()).toBe("Image saved and added to this project's export scenes.");
    const saved = changes.at(-1)!;
    expect(saved.name).toBe("Renamed meanwhile");
    expect(saved.updatedAt).toBe("2026-03-04T06:00:00.000Z");
    expect(saved.renderDraft!.audioPath).toBe("/music.mp3");
    expect(saved.renderDraft!.scenes.map(({ sourcePath, durationSeconds, motion }) => [sourcePath, durationSeconds, motion])).toEqual([
      ["/a.png", 9, "still"],
      [PNG, 5, "push_in"],
    ]);
    expect(screen.getByRole("heading", { name: "1536 × 1024 scene ready" })).toBeTruthy();
    expect(screen.getByText("Not reported by provider")).toBeTruthy();
    expect(screen.getByText("$1.00")).toBeTruthy();
    expect((screen.getByAltText("Generated scene") as HTMLImageElement).src).toBe("data:image/png;base64,iVBORw0KGgo=");
    await user.click(screen.getByRole("button", { name: "Add scenes and export video →" }));
    expect(rooms).toEqual(["Export"]);
    await user.click(screen.getByRole("button", { name: "Dismiss" }));
    expect(notice()).toBeUndefined();
  });

  it("creates a draft for the first image, appends past 100 scenes and shows a reported cost", async () => {
    const bridge = configuredBridge().reply("generate_openai_image", imageResult({ actualCostCents: 17 }));
    const { changes, user } = await showGenerate(projectFixture({ renderDraft: undefined }), bridge);
    await fillBrief(user);
    await user.click(button());
    expect(changes.at(-1)!.renderDraft).toEqual({
      scenes: [{ id: expect.any(String), sourcePath: PNG, durationSeconds: 5, motion: "push_in" }],
    });
    expect(screen.getByText("$0.17")).toBeTruthy();

    const full = Array.from({ length: 100 }, (_, index) => ({ id: `s${index}`, sourcePath: `/s${index}.png`, durationSeconds: 5, motion: "push_in" as const }));
    const next = await showGenerateAgain(full, bridge);
    expect(next.at(-1)!.renderDraft!.scenes).toHaveLength(101);
    expect(next.at(-1)!.renderDraft!.scenes[100]!.sourcePath).toBe(PNG);
  });

  async function showGenerateAgain(scenes: NonNullable<Project["renderDraft"]>["scenes"], bridge: FakeNativeBridge) {
    cleanup();
    const { changes, user } = await showGenerate(projectFixture({ renderDraft: { scenes } }), bridge);
    await fillBrief(user);
    await user.click(button());
    return changes;
  }

  it("shows a rejection unchanged and leaves the project untouched", async () => {
    const bridge = configuredBridge().reject("generate_openai_image", "Generated image output already exists; approve overwrite to replace it");
    const { changes, user } = await showGenerate(projectFixture(), bridge);
    await fillBrief(user);
    await user.click(button());
    expect(notice()).toBe("Generated image output already exists; approve overwrite to replace it");
    expect(document.querySelector(".notice-row [role=status]")!.className).toBe("local-notice error");
    expect(changes).toHaveLength(0);
  });

  it.each([
    ["answered", (bridge: FakeNativeBridge) => bridge.reply("generate_openai_image", imageResult())],
    ["rejected", (bridge: FakeNativeBridge) => bridge.reject("generate_openai_image", "OpenAI returned HTTP status 500")],
  ])("asks for a new acknowledgement after a request that was %s", async (_outcome, answer) => {
    const bridge = answer(configuredBridge());
    const { user } = await showGenerate(projectFixture(), bridge);
    const acknowledgement = () => screen.getByRole("checkbox", { name: /I acknowledge this paid request/ }) as HTMLInputElement;
    await fillBrief(user);
    await user.click(button());
    expect(bridge.callsOf("generate_openai_image")).toHaveLength(1);
    expect(acknowledgement().checked).toBe(false);
    expect(button().disabled).toBe(true);
    await user.click(button());
    expect(bridge.callsOf("generate_openai_image")).toHaveLength(1);
    await user.click(acknowledgement());
    await user.click(button());
    expect(bridge.callsOf("generate_openai_image")).toHaveLength(2);
  });

  it("asks for the key when none is saved or the check fails, and offers nothing in the browser preview", async () => {
    const { rooms, user } = await showGenerate(projectFixture(), new FakeNativeBridge());
    expect(screen.getByText("OpenAI key required")).toBeTruthy();
    expect(notice()).toBe("Check your provider connection, then describe the image you want.");
    await user.click(screen.getByRole("button", { name: "Configure OpenAI in Providers" }));
    expect(rooms).toEqual(["Providers"]);

    cleanup();
    await showGenerate(projectFixture(), new FakeNativeBridge().reject("check_openai_api_key", "Credential check task failed"));
    expect(notice()).toBe("Could not check the saved OpenAI key. Visit Providers to try again.");

    cleanup();
    const preview = new FakeNativeBridge({ installed: false });
    await showGenerate(projectFixture(), preview);
    expect(screen.getByText("Installed app required")).toBeTruthy();
    expect(screen.getByText("Continue in the installed app")).toBeTruthy();
    expect(screen.queryByLabelText("Prompt")).toBeNull();
    expect(preview.calls).toHaveLength(0);
  });
});
