import { act, fireEvent, screen, within } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { PROJECT_FILE_MAX_BYTES, utf8ByteLength } from "../bridge/project-file";
import type { Project } from "../records/schemas";
import { FakeNativeBridge } from "../testing/fake-bridge";
import { FIXED_TIME, projectFixture } from "../testing/fixtures";
import { renderWithBridge } from "../testing/render-with-bridge";
import { ProducerWorkspace } from "../producer/ProducerWorkspace";
import { ManualStudio } from "./ManualStudio";
import { studioRooms } from "./studio-logic";

beforeEach(() => {
  vi.useFakeTimers({ toFake: ["Date"] });
  vi.setSystemTime(new Date(FIXED_TIME));
});
afterEach(() => vi.useRealTimers());

function show(bridge = new FakeNativeBridge()) {
  const view = renderWithBridge(<ManualStudio download={bridge.download} />, bridge);
  return { bridge, view, user: userEvent.setup() };
}

const roomButton = (name: string) => within(screen.getByRole("navigation", { name: "Studio rooms" })).getByRole("button", { name });
const heading = () => screen.getByRole("heading", { level: 1 });
const sidebarStatus = () => document.querySelector(".projectmini small")!.textContent;
const saveState = () => document.querySelector(".save-dot")!.textContent;
const saveButton = () => screen.getByRole("button", { name: "Save project" });

function storeProject(bridge: FakeNativeBridge, project: Project) {
  bridge.projects.set(project.id, { id: project.id, name: project.name, schemaVersion: 1, payload: project, updatedAt: project.updatedAt });
}

async function createProject(user: ReturnType<typeof userEvent.setup>, name = "Lamp Keeper") {
  await user.type(screen.getByLabelText("Project name"), name);
  await user.click(screen.getByRole("button", { name: "Create project →" }));
}

/** A project file of exactly `bytes` bytes of UTF-8 (the JSON padded with trailing blanks). */
function projectFile(bytes: number, name = "keeper.quorvane"): File {
  const json = JSON.stringify(projectFixture({ name: "From Disk" }));
  return new File([json + " ".repeat(bytes - utf8ByteLength(json))], name, { type: "application/json" });
}

describe("ManualStudio without a project", () => {
  it("enables only Projects and Help, and Help shows the Projects room", async () => {
    const { user } = show();
    const buttons = Array.from(document.querySelectorAll<HTMLButtonElement>(".studio nav button"));
    expect(buttons.map((button) => button.textContent)).toEqual([...studioRooms]);
    expect(buttons.filter((button) => !button.disabled).map((button) => button.textContent)).toEqual(["Projects", "Help"]);
    for (const button of buttons.filter((candidate) => candidate.disabled)) {
      expect(button.getAttribute("title")).toBe("Create or open a project first");
    }
    expect(sidebarStatus()).toBe("Choose Projects to begin");
    expect(saveState()).toBe("Create or open a project to begin.");
    expect((saveButton() as HTMLButtonElement).disabled).toBe(true);
    await user.click(roomButton("Help"));
    expect(heading()!.textContent).toContain("Help");
    screen.getByRole("heading", { name: "Start with a project you own." });
  });

  it("says so when the local library cannot be read", async () => {
    const bridge = new FakeNativeBridge().reject("list_projects", "Could not list projects: locked");
    show(bridge);
    await act(async () => {});
    expect(saveState()).toBe("The local project library could not be opened.");
    expect(screen.queryByText("Saved projects")).toBeNull();
  });
});

describe("ManualStudio projects", () => {
  it("creates an unsaved project in the Script room and saves it to the library", async () => {
    const { bridge, user } = show();
    await createProject(user);
    expect(heading()!.textContent).toContain("Script");
    expect(sidebarStatus()).toBe("Unsaved changes");
    expect(saveState()).toBe("New project — save it to keep your work.");
    expect(document.querySelector(".save-dot")!.classList.contains("dirty")).toBe(true);
    expect((saveButton() as HTMLButtonElement).disabled).toBe(false);
    const done = Array.from(document.querySelectorAll(".stagebar li"), (item) => item.classList.contains("done"));
    expect(done).toEqual([true, true, false, false, false, false, false, false]);
    expect(bridge.callsOf("save_project")).toHaveLength(0);

    vi.setSystemTime(new Date("2026-03-04T06:00:00.000Z"));
    await user.click(saveButton());
    expect(saveState()).toBe("Saved to your private Quorvane project library.");
    expect(sidebarStatus()).toBe("Saved");
    expect((saveButton() as HTMLButtonElement).disabled).toBe(true);
    const [row] = [...bridge.projects.values()];
    expect(row).toMatchObject({ name: "Lamp Keeper", updatedAt: "2026-03-04T06:00:00.000Z" });
    await user.click(roomButton("Projects"));
    within(document.querySelector(".saved-projects") as HTMLElement).getByText("Lamp Keeper");
  });

  it("creates the project when Enter is pressed in its name, and not for a blank name", async () => {
    const { user } = show();
    await user.type(screen.getByLabelText("Project name"), "   {Enter}");
    expect(heading()!.textContent).toBe("Projects");
    await user.type(screen.getByLabelText("Project name"), "Lamp Keeper{Enter}");
    expect(heading()!.textContent).toBe("Script");
    expect(document.querySelector(".projectmini strong")!.textContent).toBe("Lamp Keeper");
  });

  it("opens every room at its top", async () => {
    const { user } = show();
    await createProject(user);
    const main = document.querySelector(".studio main") as HTMLElement;
    for (const room of ["Dashboard", "Generate", "Quality", "Export", "Help"]) {
      document.documentElement.scrollTop = 900;
      main.scrollTop = 700;
      await user.click(roomButton(room));
      expect([document.documentElement.scrollTop, main.scrollTop], room).toEqual([0, 0]);
    }
  });

  it("keeps a project open and unsaved when the save is rejected", async () => {
    const bridge = new FakeNativeBridge().rejectOnce("save_project", "Could not save project: disk I/O error");
    const { user } = show(bridge);
    await createProject(user);
    await user.click(saveButton());
    expect(saveState()).toBe("Save failed. Your edits are still open.");
    expect(sidebarStatus()).toBe("Unsaved changes");
    expect((saveButton() as HTMLButtonElement).disabled).toBe(false);
    expect(bridge.projects.size).toBe(0);
  });

  it("reports a save that stored but could not read the list again", async () => {
    const bridge = new FakeNativeBridge();
    const { user } = show(bridge);
    await act(async () => {});
    bridge.reject("list_projects", "Could not list projects: locked");
    await createProject(user);
    await user.click(saveButton());
    expect(saveState()).toBe("Saved to your private library. The project list will refresh next time Quorvane opens.");
    expect(sidebarStatus()).toBe("Saved");
  });

  it("marks saved only what was stored when the project changed during the save", async () => {
    const bridge = new FakeNativeBridge();
    let answer: (path: string) => void = () => undefined;
    bridge.replyOnce("save_project", () => new Promise<string>((resolve) => (answer = resolve)));
    const { user } = show(bridge);
    await createProject(user);
    await user.click(saveButton());
    await user.type(screen.getByLabelText("hook content"), "Go");
    await act(async () => answer(bridge.libraryPath));
    expect(saveState()).toBe("Saved to your private Quorvane project library.");
    expect(sidebarStatus()).toBe("Unsaved changes");
    expect((saveButton() as HTMLButtonElement).disabled).toBe(false);
    expect((screen.getByLabelText("hook content") as HTMLTextAreaElement).value).toBe("Go");
    const sent = bridge.callsOf("save_project")[0]!.args.project as { payload: Project };
    expect(sent.payload.script[0]!.content).toBe("");
  });

  it("opens a project file of exactly 5 MB and refuses one byte more, keeping the open project", async () => {
    const { user } = show();
    const input = document.querySelector<HTMLInputElement>('input[type="file"]')!;
    expect(input.getAttribute("accept")).toBe(".quorvane,.json,application/json");

    await user.upload(input, projectFile(PROJECT_FILE_MAX_BYTES));
    await screen.findByText("Opened keeper.quorvane");
    expect(heading()!.textContent).toContain("Dashboard");
    expect(sidebarStatus()).toBe("Saved");
    expect(input.value).toBe("");

    await user.click(roomButton("Projects"));
    const again = document.querySelector<HTMLInputElement>('input[type="file"]')!;
    await user.upload(again, projectFile(PROJECT_FILE_MAX_BYTES + 1, "big.quorvane"));
    await screen.findAllByText("This project is larger than the 5 MB safety limit.");
    expect(document.querySelector(".projectmini strong")!.textContent).toContain("From Disk");
  });

  it("refuses a file that is not a project", async () => {
    const { user } = show();
    const input = document.querySelector<HTMLInputElement>('input[type="file"]')!;
    await user.upload(input, new File(["{\"name\": 1}"], "notes.json", { type: "application/json" }));
    await screen.findAllByText("This file is not a valid Quorvane project.");
    expect(document.querySelector(".projectmini strong")!.textContent).toContain("No project open");
  });

  it("reopens a saved project and keeps the open one when a listed project has vanished", async () => {
    const bridge = new FakeNativeBridge();
    storeProject(bridge, projectFixture({ id: "p-1", name: "Harbour", updatedAt: "2026-03-01T10:00:00.000Z" }));
    storeProject(bridge, projectFixture({ id: "p-2", name: "Gone", updatedAt: "2026-03-02T10:00:00.000Z" }));
    const { user } = show(bridge);
    const saved = await screen.findByRole("heading", { name: "Saved projects" });
    const list = saved.closest("section") as HTMLElement;
    expect(within(list).getAllByRole("button").map((button) => button.querySelector("strong")!.textContent)).toEqual(["Gone", "Harbour"]);

    await user.click(within(list).getByRole("button", { name: /Harbour/ }));
    expect(saveState()).toBe("Opened Harbour from your local library.");
    expect(heading()!.textContent).toContain("Dashboard");

    bridge.projects.delete("p-2");
    await user.click(roomButton("Projects"));
    await user.click(screen.getByRole("button", { name: /Gone/ }));
    expect(saveState()).toBe("Could not reopen this project.");
    expect(document.querySelector(".projectmini strong")!.textContent).toContain("Harbour");
  });

  it("shows the validation message of a stored project that no longer passes", async () => {
    const bridge = new FakeNativeBridge();
    storeProject(bridge, { ...projectFixture({ id: "p-1", name: "Odd" }), frameRate: -1 } as Project);
    const { user } = show(bridge);
    await user.click(await screen.findByRole("button", { name: /Odd/ }));
    expect(saveState()).toMatch(/^\[\n {2}\{/);
    expect(document.querySelector(".projectmini strong")!.textContent).toContain("No project open");
  });

  it("downloads the project file in the browser preview", async () => {
    const bridge = new FakeNativeBridge({ installed: false });
    const { user } = show(bridge);
    await createProject(user, "Café: Night #2");
    await user.click(saveButton());
    expect(bridge.downloads.map((download) => download.fileName)).toEqual(["Caf-Night-2.quorvane"]);
    expect(JSON.parse(bridge.downloads[0]!.text)).toMatchObject({ name: "Café: Night #2" });
    expect(saveState()).toBe("Saved Caf-Night-2.quorvane to your Downloads folder.");
    expect(sidebarStatus()).toBe("Saved");
    await user.click(roomButton("Projects"));
    expect(screen.queryByText("Saved projects")).toBeNull();
    expect(bridge.calls).toHaveLength(0);
  });

  it("shows the current project card and the placeholder rooms", async () => {
    const { user } = show();
    await createProject(user);
    await user.click(roomButton("Projects"));
    screen.getByText("3 script sections · 16:9 · 30 fps");
    screen.getByRole("heading", { name: "Your story is ready to shape." });
    await user.click(screen.getByRole("button", { name: "Save current work" }));
    expect((screen.getByRole("button", { name: "Saved" }) as HTMLButtonElement).disabled).toBe(true);
    await user.click(roomButton("Timeline"));
    screen.getByText("TIMELINE STUDIO");
    screen.getByRole("heading", { name: "Timeline, in the same flow." });
    expect((screen.getByRole("button", { name: "Coming in a later build" }) as HTMLButtonElement).disabled).toBe(true);
    await user.click(roomButton("Dashboard"));
    await user.click(screen.getByRole("button", { name: "Continue production →" }));
    expect(heading()!.textContent).toContain("Script");
  });
});

describe("ManualStudio inside the producer", () => {
  it("leaving with unsaved edits discards them; coming back starts afresh in Projects", async () => {
    const bridge = new FakeNativeBridge().reply("reconcile_runpod_jobs", []);
    const user = userEvent.setup();
    renderWithBridge(<ProducerWorkspace />, bridge);
    const producerNav = () => within(screen.getByRole("navigation", { name: "Producer" }));
    await user.click(producerNav().getByRole("button", { name: "Manual Studio" }));
    expect(screen.queryByRole("navigation", { name: "Producer" })).toBeNull();
    await createProject(user);
    await user.type(screen.getByLabelText("hook content"), "Unsaved");

    await user.click(screen.getByRole("button", { name: "← Return to automatic producer" }));
    expect(heading().textContent).toBe("Library");
    expect(document.querySelector(".studio")).toBeNull();

    await user.click(producerNav().getByRole("button", { name: "Manual Studio" }));
    expect(heading().textContent).toBe("Projects");
    expect(saveState()).toBe("Create or open a project to begin.");
    expect(sidebarStatus()).toBe("Choose Projects to begin");
    expect(bridge.callsOf("list_projects")).toHaveLength(2);
    expect(bridge.callsOf("save_project")).toHaveLength(0);
  });
});
