import { act, fireEvent, screen, waitFor, within } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { DIALOG_COMMANDS } from "../bridge/dialogs";
import { saveEpisodeRecord, saveSeriesRecord } from "../bridge/library";
import type { Series } from "../records/schemas";
import { FakeNativeBridge } from "../testing/fake-bridge";
import { characterFixture, episodeFixture, seriesFixture } from "../testing/fixtures";
import { SCREENPLAY } from "../testing/import-fixtures";
import { renderWithBridge } from "../testing/render-with-bridge";
import { ProducerWorkspace } from "./ProducerWorkspace";
import { SeriesBiblePage } from "./SeriesBiblePage";

function installedBridge(): FakeNativeBridge {
  return new FakeNativeBridge().reply("reconcile_runpod_jobs", []);
}

const heading = () => screen.getByRole("heading", { level: 1 }).textContent;
const nav = (name: string) => within(screen.getByRole("navigation", { name: "Producer" })).getByRole("button", { name }) as HTMLButtonElement;
const notice = () => document.querySelector(".autopilot-notice")!.textContent;
const storedSeries = (bridge: FakeNativeBridge, id: string) => bridge.libraryItems.get(id)?.payload as Series;

/** The producer with one series and its episode "The Storm" stored, that episode opened. */
async function openTheStorm() {
  const user = userEvent.setup();
  const bridge = installedBridge();
  await saveSeriesRecord(bridge, seriesFixture());
  await saveEpisodeRecord(bridge, episodeFixture());
  renderWithBridge(<ProducerWorkspace />, bridge);
  await user.click(await screen.findByRole("button", { name: /Harbour Lights/ }));
  await user.click(await screen.findByRole("button", { name: /The Storm/ }));
  await waitFor(() => expect(notice()).toBe("Opened The Storm."));
  return { user, bridge };
}

describe("producer shell", () => {
  it("starts on the Library with nothing active, and runs the start-up work once under strict mode", async () => {
    const bridge = installedBridge();
    renderWithBridge(<ProducerWorkspace />, bridge);
    expect(heading()).toBe("Library");
    expect(screen.getByText("None selected")).toBeTruthy();
    expect(screen.getByText("No episode open")).toBeTruthy();
    expect(nav("Series Bible").disabled).toBe(true);
    expect(nav("Episode Producer").disabled).toBe(true);
    expect(nav("Library").className).toBe("active");
    expect(notice()).toBe("Describe a series, then let Quorvane produce its episodes.");
    expect(screen.getByText("No saved series yet")).toBeTruthy();
    await waitFor(() => expect(bridge.callsOf("reconcile_runpod_jobs")).toHaveLength(1));
    expect(bridge.callsOf("list_library_items")).toHaveLength(1);
  });

  it("in the browser preview offers no season import and keeps a created series in memory", async () => {
    const user = userEvent.setup();
    const bridge = new FakeNativeBridge({ installed: false });
    renderWithBridge(<ProducerWorkspace />, bridge);
    expect((screen.getByRole("button", { name: "Import season outline…" }) as HTMLButtonElement).disabled).toBe(true);
    await user.type(screen.getByLabelText("Series name"), "Harbour Lights");
    await user.click(screen.getByRole("button", { name: "Create series →" }));
    await waitFor(() => expect(notice()).toBe("Preview mode keeps this series in memory. Install Quorvane to save it."));
    expect(heading()).toBe("Series Bible");
    expect(bridge.calls).toHaveLength(0);
  });

  it("lists saved series with their count and opens one on the Episode Producer", async () => {
    const user = userEvent.setup();
    const bridge = installedBridge();
    await saveSeriesRecord(bridge, seriesFixture());
    renderWithBridge(<ProducerWorkspace />, bridge);
    expect(await screen.findByText("1 saved series")).toBeTruthy();
    await user.click(screen.getByRole("button", { name: /Harbour Lights/ }));
    await waitFor(() => expect(heading()).toBe("Episode Producer"));
    expect(notice()).toBe("Opened Harbour Lights.");
    expect(within(document.querySelector(".autopilot-active") as HTMLElement).getByText("Harbour Lights")).toBeTruthy();
    expect(nav("Episode Producer").className).toBe("active");
  });

  it("keeps Create series disabled for a blank name and empties the field after a failed create", async () => {
    const user = userEvent.setup();
    const bridge = installedBridge().reject("save_library_item", "Library is locked");
    renderWithBridge(<ProducerWorkspace />, bridge);
    const name = screen.getByLabelText("Series name") as HTMLInputElement;
    const create = screen.getByRole("button", { name: "Create series →" }) as HTMLButtonElement;
    await user.type(name, "   ");
    expect(create.disabled).toBe(true);
    await user.type(name, "Harbour Lights ");
    await user.click(create);
    await waitFor(() => expect(notice()).toBe("Library is locked"));
    expect(name.value).toBe("");
    expect(bridge.callsOf("save_library_item")[0]!.args).toMatchObject({ item: { name: "Harbour Lights" } });
  });

  it("creates a series, edits its bible and saves it; Manual Studio returns to the Library as it was", async () => {
    const user = userEvent.setup();
    const bridge = installedBridge();
    renderWithBridge(<ProducerWorkspace />, bridge);
    await user.type(screen.getByLabelText("Series name"), "Harbour Lights");
    await user.click(screen.getByRole("button", { name: "Create series →" }));
    await waitFor(() => expect(notice()).toBe("Series bible saved to the private local library."));
    expect(heading()).toBe("Series Bible");
    expect(screen.getByText("0 characters")).toBeTruthy();
    expect(screen.getByText("No cast yet.")).toBeTruthy();

    await user.type(screen.getByLabelText("Series premise"), "A town that keeps its lights on.");
    await user.selectOptions(screen.getByLabelText("YouTube visibility"), "Private");
    await user.selectOptions(screen.getByLabelText("YouTube audience declaration"), "No, not made for kids");
    await user.click(screen.getByRole("checkbox", { name: /Upload automatically after QC/ }));
    await user.click(screen.getByRole("button", { name: "Add character" }));
    expect(screen.getByText("0 characters")).toBeTruthy();
    await user.type(screen.getByPlaceholderText("Character name"), "  Maya ");
    await user.click(screen.getByRole("button", { name: "Add character" }));
    expect(screen.getByText("1 character")).toBeTruthy();
    expect((screen.getByPlaceholderText("Character name") as HTMLInputElement).value).toBe("");
    const [id] = [...bridge.libraryItems.keys()];
    expect(storedSeries(bridge, id!).characters).toHaveLength(0);

    await user.click(screen.getByRole("button", { name: "Save series bible" }));
    await waitFor(() => expect(storedSeries(bridge, id!).characters).toHaveLength(1));
    const stored = storedSeries(bridge, id!);
    expect(stored.premise).toBe("A town that keeps its lights on.");
    expect(stored.youtube).toMatchObject({ privacy: "private", madeForKids: false, autoUpload: true });
    expect(stored.characters[0]!.name).toBe("Maya");

    await user.click(nav("Manual Studio"));
    expect(screen.queryByRole("navigation", { name: "Producer" })).toBeNull();
    await user.click(screen.getByRole("button", { name: "← Return to automatic producer" }));
    expect(heading()).toBe("Library");
    expect(within(document.querySelector(".autopilot-active") as HTMLElement).getByText("Harbour Lights")).toBeTruthy();
    expect(screen.getByText("1 saved series")).toBeTruthy();
  });

  it.each([
    [
      "an emptied character name",
      () => userEvent.setup().clear(screen.getByRole("textbox", { name: "Character name" })),
      "Character 1 needs a name.",
      () => screen.getByRole("textbox", { name: "Character name" }),
    ],
    [
      "a premise over 12,000 characters",
      async () => fireEvent.change(screen.getByLabelText("Series premise"), { target: { value: "x".repeat(12_001) } }),
      "The premise is longer than 12,000 characters.",
      () => screen.getByLabelText("Series premise"),
    ],
  ])("tells a bible with %s in one sentence, marks the field and stores nothing", async (_case, edit, sentence, field) => {
    const user = userEvent.setup();
    const bridge = installedBridge();
    await saveSeriesRecord(bridge, seriesFixture({ characters: [characterFixture()] }));
    const [id] = [...bridge.libraryItems.keys()];
    const before = structuredClone(storedSeries(bridge, id!));
    renderWithBridge(<ProducerWorkspace />, bridge);
    await user.click(await screen.findByRole("button", { name: /Harbour Lights/ }));
    await waitFor(() => expect(heading()).toBe("Episode Producer"));
    await user.click(nav("Series Bible"));
    await edit();
    expect(field().getAttribute("aria-invalid")).not.toBe("true");
    const saves = bridge.callsOf("save_library_item").length;
    await user.click(screen.getByRole("button", { name: "Save series bible" }));
    await waitFor(() => expect(notice()).toBe(sentence));
    expect(field().getAttribute("aria-invalid")).toBe("true");
    expect(bridge.callsOf("save_library_item")).toHaveLength(saves);
    expect(storedSeries(bridge, id!)).toEqual(before);
  });

  it("opens every page at its top", async () => {
    const user = userEvent.setup();
    const bridge = installedBridge();
    await saveSeriesRecord(bridge, seriesFixture());
    renderWithBridge(<ProducerWorkspace />, bridge);
    await user.click(await screen.findByRole("button", { name: /Harbour Lights/ }));
    await waitFor(() => expect(heading()).toBe("Episode Producer"));
    const main = document.querySelector(".autopilot-main") as HTMLElement;
    for (const page of ["Series Bible", "Providers", "Settings", "Library", "Episode Producer"]) {
      document.documentElement.scrollTop = 900;
      main.scrollTop = 700;
      await user.click(nav(page));
      expect([document.documentElement.scrollTop, main.scrollTop], page).toEqual([0, 0]);
    }
  });

  it("shows a failed store of a Maximum spend change in the notice and keeps the typed value", async () => {
    const { user, bridge } = await openTheStorm();
    bridge.reject("save_library_item", "Could not save library item: database is locked");
    const budget = screen.getByRole("spinbutton", { name: "Maximum spend" }) as HTMLInputElement;
    await user.clear(budget);
    await user.type(budget, "3");
    await waitFor(() => expect(notice()).toBe("Could not save library item: database is locked"));
    expect(budget.value).toBe("3");
  });

  it.each([
    ["a title the episode record refuses", SCREENPLAY.replace("The First Storm", "S".repeat(250)), null, "The episode title is longer than 200 characters."],
    ["a store the library refuses", SCREENPLAY, "Could not save library item: disk full", "Could not save library item: disk full"],
  ])("a screenplay import with %s keeps the stored episode on the page with the notice", async (_case, text, refusal, sentence) => {
    const { user, bridge } = await openTheStorm();
    bridge.files.set("/home/creator/episode-1.md", text);
    bridge.reply(DIALOG_COMMANDS.open, "/home/creator/episode-1.md");
    if (refusal !== null) bridge.reject("save_library_item", refusal);
    const before = structuredClone(bridge.libraryItems.get("episode-1")!.payload);
    await user.click(screen.getByRole("button", { name: "Import locked screenplay…" }));
    await waitFor(() => expect(notice()).toBe(sentence));
    expect(screen.getByRole("heading", { level: 3, name: "The Storm" })).toBeTruthy();
    expect(screen.getByText("A keeper keeps the light burning through a storm.")).toBeTruthy();
    expect(screen.queryByText("Full screenplay loaded—valid progress was retained.")).toBeNull();
    expect(bridge.libraryItems.get("episode-1")!.payload).toEqual(before);
  });

  it("tells a Maximum spend the episode record refuses in one sentence, marks it and stores nothing", async () => {
    const { user, bridge } = await openTheStorm();
    const saves = bridge.callsOf("save_library_item").length;
    const budget = screen.getByRole("spinbutton", { name: "Maximum spend" }) as HTMLInputElement;
    fireEvent.change(budget, { target: { value: "1e300" } });
    await waitFor(() => expect(notice()).toBe("Maximum spend is too large."));
    expect(budget.getAttribute("aria-invalid")).toBe("true");
    expect(bridge.callsOf("save_library_item")).toHaveLength(saves);
    fireEvent.change(budget, { target: { value: "4" } });
    await waitFor(() => expect(bridge.callsOf("save_library_item")).toHaveLength(saves + 1));
    expect(budget.getAttribute("aria-invalid")).toBeNull();
  });
});

describe("series bible working copy", () => {
  it("counts the cast, keeps a stored public visibility and drops unsaved edits when the series object changes", async () => {
    const user = userEvent.setup();
    const onSave = vi.fn();
    const series = seriesFixture({
      characters: [characterFixture({ referenceImagePaths: ["/refs/maya-front.png", "/refs/maya-side.png"] })],
      youtube: { channelId: "", playlistId: "", privacy: "public", autoUpload: false, requirePublicConfirmation: true },
    });
    const view = renderWithBridge(<SeriesBiblePage series={series} onSave={onSave} />, installedBridge());
    expect(screen.getByText("1 character")).toBeTruthy();
    expect(document.querySelector(".reference-state")!.textContent).toBe("2 approved reference images");
    expect(screen.queryByRole("option", { name: /Public/i })).toBeNull();

    await user.type(screen.getByLabelText("Tone"), " and brave");
    await user.click(screen.getByRole("button", { name: "Save series bible" }));
    expect(onSave.mock.calls[0]![0]).toMatchObject({ tone: "Warm, clear, and cinematic and brave", youtube: { privacy: "public" } });
    expect(onSave.mock.calls[0]![0].characters[0]).toEqual(series.characters[0]);

    // An upload recorded the channel while the page was open: the new record replaces the edits.
    const uploaded = { ...series, youtube: { ...series.youtube, channelId: "UC123" } };
    act(() => view.rerender(<SeriesBiblePage series={uploaded} onSave={onSave} />));
    expect((screen.getByLabelText("Tone") as HTMLInputElement).value).toBe("Warm, clear, and cinematic");
    await user.click(screen.getByRole("button", { name: "Save series bible" }));
    expect(onSave.mock.calls[1]![0]).toEqual(uploaded);
  });
});
