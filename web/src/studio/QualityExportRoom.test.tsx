import { act, cleanup, fireEvent, screen, within } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { FFMPEG_PATH_STORAGE_KEY } from "../production/ffmpeg-path";
import type { Project } from "../records/schemas";
import { FakeNativeBridge } from "../testing/fake-bridge";
import { FIXED_TIME, projectFixture } from "../testing/fixtures";
import { renderWithBridge } from "../testing/render-with-bridge";
import { ManualStudio } from "./ManualStudio";
import { QualityExportRoom } from "./QualityExportRoom";
import { RoomHost } from "./testing";

const OUTPUT = "/home/creator/Videos/story.mp4";

beforeEach(() => {
  vi.useFakeTimers({ toFake: ["Date"] });
  vi.setSystemTime(new Date(FIXED_TIME));
  localStorage.clear();
});
afterEach(() => vi.useRealTimers());

function bridgeWithDialogs() {
  return new FakeNativeBridge().reply("shell:dialog|save", OUTPUT);
}

function showRoom(project: Project, bridge = bridgeWithDialogs(), openedAs: "Quality" | "Export" = "Export") {
  const changes: Project[] = [];
  renderWithBridge(
    <RoomHost initial={project} onChange={(next) => changes.push(next)} room={(props) => <QualityExportRoom openedAs={openedAs} {...props} />} />,
    bridge,
  );
  const latest = () => changes.at(-1)!;
  return { bridge, changes, latest, user: userEvent.setup() };
}

const exportButton = () => document.querySelector<HTMLButtonElement>(".render-rail .render-button")!;
const notice = () => document.querySelector(".render-rail [role=status]")!.textContent;
const motions = (project: Project) => project.renderDraft!.scenes.map((scene) => [scene.durationSeconds, scene.motion]);

const scene = (id: string, durationSeconds = 5) => ({ id, sourcePath: `/images/${id}.png`, durationSeconds, motion: "push_in" as const });

describe("QualityExportRoom scenes", () => {
  it("gives added images their motions in turn by position", async () => {
    const bridge = bridgeWithDialogs()
      .replyOnce("shell:dialog|open", ["/i/1.png", "/i/2.png", "/i/3.png", "/i/4.png", "/i/5.png"])
      .replyOnce("shell:dialog|open", null)
      .replyOnce("shell:dialog|open", ["/i/6.png", "/i/7.png"]);
    const { latest, changes, user } = showRoom(projectFixture({ renderDraft: { scenes: [] } }), bridge);
    await user.click(screen.getByRole("button", { name: "+ Add scene images…" }));
    expect(bridge.callsOf("shell:dialog|open")[0]!.args).toEqual({
      options: { multiple: true, filters: [{ name: "Scene image", extensions: ["png", "jpg", "jpeg", "webp"] }] },
    });
    expect(motions(latest())).toEqual([
      [5, "push_in"],
      [5, "pan_right"],
      [5, "pull_out"],
      [5, "pan_left"],
      [5, "push_in"],
    ]);
    await user.click(screen.getByRole("button", { name: "+ Add scene images…" }));
    expect(changes).toHaveLength(1);
    await user.click(screen.getByRole("button", { name: "+ Add scene images…" }));
    expect(motions(latest()).slice(5)).toEqual([
      [5, "pan_right"],
      [5, "pull_out"],
    ]);
    expect(screen.getByText("7 selected")).toBeTruthy();
    expect(new Set(latest().renderDraft!.scenes.map((added) => added.id)).size).toBe(7);
  });

  it.each([
    ["1", 2],
    ["0", 2],
    ["", 2],
    ["601", 600],
    ["45", 45],
  ])("\"Seconds\" %j becomes %d", (typed, seconds) => {
    const { latest } = showRoom(projectFixture({ renderDraft: { scenes: [scene("a", 7)] } }));
    const field = screen.getByLabelText("Seconds") as HTMLInputElement;
    fireEvent.change(field, { target: { value: typed } });
    expect(latest().renderDraft!.scenes[0]!.durationSeconds).toBe(seconds);
    fireEvent.blur(field);
    expect(field.value).toBe(String(seconds));
  });

  it("edits the camera, removes scenes and keeps the audio, writing each edit to the latest project", async () => {
    const bridge = bridgeWithDialogs().reply("shell:dialog|open", "/music/theme.mp3");
    const { latest, user } = showRoom(projectFixture({ renderDraft: { scenes: [scene("a", 1), scene("b")] } }), bridge);
    // A one-second scene that the record accepts is shown as it is until its field is edited.
    expect((screen.getAllByLabelText("Seconds")[0] as HTMLInputElement).value).toBe("1");
    await user.selectOptions(screen.getAllByLabelText("Camera")[1]!, "Locked");
    expect(latest().renderDraft!.scenes[1]!.motion).toBe("still");
    await user.click(screen.getByRole("button", { name: "Choose audio…" }));
    expect(latest().renderDraft!.audioPath).toBe("/music/theme.mp3");
    await user.click(screen.getByRole("button", { name: "Remove scene 1" }));
    expect(latest().renderDraft).toEqual({ scenes: [{ ...scene("b"), motion: "still" }], audioPath: "/music/theme.mp3" });
    await user.click(screen.getByRole("button", { name: "Clear" }));
    expect(latest().renderDraft).toEqual({ scenes: [{ ...scene("b"), motion: "still" }] });
    expect(screen.getByText("b.png")).toBeTruthy();
  });
});

describe("QualityExportRoom export", () => {
  async function exportWith(project: Project, choose: (user: ReturnType<typeof userEvent.setup>) => Promise<void> = async () => {}) {
    const bridge = bridgeWithDialogs().reply("render_export", { outputPath: OUTPUT, bytesWritten: 1_048_576 });
    const shown = showRoom(project, bridge);
    await shown.user.click(screen.getByRole("button", { name: "Choose output location…" }));
    await choose(shown.user);
    await shown.user.click(exportButton());
    return { ...shown, request: bridge.callsOf("render_export")[0]!.args.request as Record<string, unknown> };
  }

  it("sends the master preset with the draft and the project's goal", async () => {
    const project = projectFixture({ name: "Café: Night #2", goal: "Keep the light", renderDraft: { scenes: [scene("a")], audioPath: "/m.mp3" } });
    expect(showRoom(project).bridge).toBeTruthy();
    expect(exportButton().textContent).toBe("Export 4K MP4 →");
    expect(exportButton().disabled).toBe(true);
    cleanup();
    const { bridge, request } = await exportWith(project);
    expect(bridge.callsOf("shell:dialog|save")[0]!.args).toEqual({
      options: { defaultPath: "Caf Night 2.mp4", filters: [{ name: "MP4 video", extensions: ["mp4"] }] },
    });
    expect(request).toEqual({
      scenes: [{ sourcePath: "/images/a.png", durationSeconds: 5, motion: "push_in" }],
      audioPath: "/m.mp3",
      outputPath: OUTPUT,
      preset: "master4k30",
      project: { projectId: "project-1", projectTitle: "Café: Night #2", description: "Keep the light" },
      overwrite: false,
    });
    expect(notice()).toBe(`Video exported to ${OUTPUT} (1.0 MB).`);
    expect(document.querySelector(".render-rail [role=status]")!.className).toBe("local-notice success");
  });

  it("sends the review preset, the topic when there is no goal, the overwrite choice and the chosen FFmpeg", async () => {
    localStorage.setItem(FFMPEG_PATH_STORAGE_KEY, "/opt/ffmpeg/bin/ffmpeg");
    const project = projectFixture({ goal: "", topic: "A keeper and a storm", renderDraft: { scenes: [scene("a")] } });
    const { request } = await exportWith(project, async (user) => {
      await user.click(screen.getByRole("button", { name: /Review/ }));
      expect(exportButton().textContent).toBe("Export 1080p MP4 →");
      await user.click(screen.getByRole("checkbox", { name: "Replace the output file if it already exists" }));
    });
    expect(request).toMatchObject({
      preset: "delivery1080p30",
      project: { description: "A keeper and a storm" },
      ffmpegPath: "/opt/ffmpeg/bin/ffmpeg",
      overwrite: true,
    });
    expect(request).not.toHaveProperty("audioPath");
  });

  it.each([
    ["output already exists; set overwrite to true to replace it", "output already exists; set overwrite to true to replace it"],
    [new Error("render worker gone"), "render worker gone"],
    [{ code: 1 }, "Export failed. Check the file paths and FFmpeg installation."],
  ])("shows the failure %j", async (reason, shown) => {
    const bridge = bridgeWithDialogs().reject("render_export", reason);
    const { user } = showRoom(projectFixture({ renderDraft: { scenes: [scene("a")] } }), bridge);
    await user.click(screen.getByRole("button", { name: "Choose output location…" }));
    await user.click(exportButton());
    expect(notice()).toBe(shown);
    expect(exportButton().disabled).toBe(false);
  });

  it("shows 1.5 MB for 1,572,864 bytes and keeps the button busy while rendering", async () => {
    let answer: (value: unknown) => void = () => undefined;
    const bridge = bridgeWithDialogs().reply("render_export", () => new Promise((resolve) => (answer = resolve)));
    const { user } = showRoom(projectFixture({ renderDraft: { scenes: [scene("a")] } }), bridge);
    await user.click(screen.getByRole("button", { name: "Choose output location…" }));
    await user.click(exportButton());
    expect(exportButton().textContent).toBe("Rendering MP4…");
    expect(exportButton().disabled).toBe(true);
    expect(notice()).toBe("Rendering with FFmpeg. Keep Quorvane open until this finishes.");
    await act(async () => answer({ outputPath: OUTPUT, bytesWritten: 1_572_864 }));
    expect(notice()).toBe(`Video exported to ${OUTPUT} (1.5 MB).`);
  });
});

describe("QualityExportRoom settings and review aid", () => {
  it("keeps the chosen FFmpeg in browser storage and removes it for automatic detection", async () => {
    const bridge = bridgeWithDialogs().reply("shell:dialog|open", "/usr/local/bin/ffmpeg");
    const { user } = showRoom(projectFixture(), bridge);
    expect(screen.getByText("Quorvane checks PATH.")).toBeTruthy();
    await user.click(screen.getByRole("button", { name: "Choose ffmpeg…" }));
    expect(bridge.callsOf("shell:dialog|open")[0]!.args).toEqual({ options: {} });
    expect(localStorage.getItem(FFMPEG_PATH_STORAGE_KEY)).toBe("/usr/local/bin/ffmpeg");
    expect(notice()).toBe("FFmpeg selected. Quorvane will validate it when the render starts.");
    expect(screen.getByText("FFmpeg: ffmpeg")).toBeTruthy();
    await user.click(screen.getByRole("button", { name: "Use automatic detection" }));
    expect(localStorage.getItem(FFMPEG_PATH_STORAGE_KEY)).toBeNull();
    expect(notice()).toBe("FFmpeg will be detected from PATH.");
  });

  it("loads image references for the session and releases their previews", async () => {
    const created: string[] = [];
    const revoked: string[] = [];
    URL.createObjectURL = vi.fn(() => {
      created.push(`blob:ref-${created.length + 1}`);
      return created.at(-1)!;
    });
    URL.revokeObjectURL = vi.fn((url: string) => void revoked.push(url));
    const { user } = showRoom(projectFixture());
    const input = document.querySelector<HTMLInputElement>('input[type="file"]')!;
    const image = (name: string) => new File(["x"], name, { type: "image/png" });
    await user.upload(input, [image("front.png"), image("side.png")]);
    expect(notice()).toBe("2 reference images loaded for this session.");
    expect(screen.getByText("1 missing")).toBeTruthy();
    await user.upload(input, [image("back.png")]);
    expect(notice()).toBe("1 reference image loaded for this session.");
    expect(screen.getByText("Ready")).toBeTruthy();
    fireEvent.change(input, { target: { files: [new File(["x"], "notes.txt", { type: "text/plain" })] } });
    expect(notice()).toBe("Choose PNG, JPEG, or WebP images.");

    await user.click(screen.getByRole("button", { name: "Remove side.png" }));
    expect(revoked).toEqual(["blob:ref-2"]);
    cleanup();
    expect(revoked.sort()).toEqual(["blob:ref-1", "blob:ref-2", "blob:ref-3"]);
  });

  it("keeps the checklist when switching between Quality and Export, and drops it on leaving", async () => {
    const bridge = new FakeNativeBridge();
    const user = userEvent.setup();
    renderWithBridge(<ManualStudio download={bridge.download} />, bridge);
    await user.type(screen.getByLabelText("Project name"), "Lamp");
    await user.click(screen.getByRole("button", { name: "Create project →" }));
    const nav = within(screen.getByRole("navigation", { name: "Studio rooms" }));
    await user.click(nav.getByRole("button", { name: "Quality" }));
    expect(screen.getByText("Quality workflow")).toBeTruthy();
    await user.click(screen.getByRole("checkbox", { name: /Face and hair silhouette match/ }));
    await user.click(screen.getByRole("checkbox", { name: /Lock reviewed shots from regeneration/ }));
    expect(screen.getByText("1/6 passed")).toBeTruthy();
    await user.click(nav.getByRole("button", { name: "Export" }));
    expect(screen.getByText("Export workflow")).toBeTruthy();
    expect(screen.getByText("1/6 passed")).toBeTruthy();
    expect(screen.getByText("Locked")).toBeTruthy();
    expect(document.querySelector(".readiness strong")!.textContent).toBe("1/4");
    await user.click(nav.getByRole("button", { name: "Script" }));
    await user.click(nav.getByRole("button", { name: "Export" }));
    expect(screen.getByText("0/6 passed")).toBeTruthy();
  });

  it("adds typed scene paths and types the output in the browser preview, where an export fails at once", async () => {
    const bridge = new FakeNativeBridge({ installed: false });
    const { latest, user } = showRoom(projectFixture({ renderDraft: { scenes: [] } }), bridge);
    const add = screen.getByRole("button", { name: "Add scene" }) as HTMLButtonElement;
    expect(add.disabled).toBe(true);
    await user.type(screen.getByPlaceholderText("~/Projects/scene-01.png"), "  /p/one.png ");
    await user.click(add);
    expect(latest().renderDraft!.scenes.map((added) => [added.sourcePath, added.durationSeconds, added.motion])).toEqual([["/p/one.png", 5, "push_in"]]);
    expect((screen.getByPlaceholderText("~/Projects/scene-01.png") as HTMLInputElement).value).toBe("");
    await user.type(screen.getByPlaceholderText("No audio selected"), " /p/a.mp3 ");
    expect(latest().renderDraft!.audioPath).toBe("/p/a.mp3");
    await user.type(screen.getByPlaceholderText("~/Exports/story.mp4"), "/p/out.mp4");
    await user.click(exportButton());
    expect(notice()).toBe("The native command render_export is only available in the installed app.");
    expect(bridge.calls).toHaveLength(0);
  });
});
