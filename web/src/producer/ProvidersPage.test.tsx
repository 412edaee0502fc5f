import { act, fireEvent, screen, waitFor, within } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { CLOUD_RENDER_PREFERENCES_KEY, defaultCloudRenderPreferences } from "../production/cloud-render";
import { FakeNativeBridge } from "../testing/fake-bridge";
import { renderWithBridge } from "../testing/render-with-bridge";
import { ProvidersPage, withCostCap, withHourlyRate } from "./ProvidersPage";

const user = userEvent.setup({ delay: null });

const NO_YOUTUBE = { clientConfigured: false, authorized: false, channelId: null, channelTitle: null };

/** A fake with the YouTube status and FFmpeg check the vault fake does not have. */
function fake(youtube: Record<string, unknown> = NO_YOUTUBE) {
  const bridge = new FakeNativeBridge();
  bridge.reply("check_youtube_authorization", () => ({ ...youtube, clientConfigured: bridge.credentials.youtubeClient }));
  bridge.reply("check_ffmpeg", "/usr/bin/ffmpeg");
  return bridge;
}

function storedPreferences(): unknown {
  return JSON.parse(localStorage.getItem(CLOUD_RENDER_PREFERENCES_KEY) ?? "null");
}

function card(heading: string): HTMLElement {
  return screen.getByRole("heading", { name: heading }).closest("section") as HTMLElement;
}

async function shown(bridge: FakeNativeBridge) {
  renderWithBridge(<ProvidersPage />, bridge);
  await waitFor(() => expect(bridge.callsOf("check_youtube_authorization")).toHaveLength(1));
}

beforeEach(() => localStorage.clear());

describe("cloud-render preferences", () => {
  it("are written in their validated form when first shown, and on every change", async () => {
    localStorage.setItem(CLOUD_RENDER_PREFERENCES_KEY, '{"costCapCents":"lots","enabledByDefault":true}');
    await shown(fake());
    expect(localStorage.getItem(CLOUD_RENDER_PREFERENCES_KEY)).toBe(
      '{"enabledByDefault":true,"costCapCents":50,"maxHourlyRateCents":22,"allowL4Fallback":false,"localFallback":true}',
    );
    await user.click(screen.getByLabelText("Allow local FFmpeg fallback"));
    expect(storedPreferences()).toEqual({ ...defaultCloudRenderPreferences, enabledByDefault: true, localFallback: false });
  });

  it("clamp the spend and the hourly rate, which follows the higher-rate consent", async () => {
    await shown(fake());
    const spend = screen.getByLabelText("Maximum cloud spend per render") as HTMLInputElement;
    const rate = screen.getByLabelText("Maximum hourly Pod rate") as HTMLInputElement;
    const cents = () => storedPreferences() as { costCapCents: number; maxHourlyRateCents: number };

    await user.clear(spend);
    await user.tab();
    expect(cents().costCapCents).toBe(1);
    expect(spend.value).toBe("0.01");

    fireEvent.change(spend, { target: { value: "25" } });
    fireEvent.blur(spend);
    expect(cents().costCapCents).toBe(1000);
    expect(spend.value).toBe("10.00");

    fireEvent.change(rate, { target: { value: "0.50" } });
    fireEvent.blur(rate);
    expect(cents().maxHourlyRateCents).toBe(22);
    await user.click(screen.getByLabelText("Allow higher-rate GPU fallbacks"));
    expect(cents().maxHourlyRateCents).toBe(39);
    expect(rate.value).toBe("0.39");
    await user.click(screen.getByLabelText("Allow higher-rate GPU fallbacks"));
    expect(cents().maxHourlyRateCents).toBe(22);

  });

  it("ignore an entry that is not a finite amount", () => {
    const preferences = { ...defaultCloudRenderPreferences };
    expect(withCostCap(preferences, "1e999")).toBe(preferences);
    expect(withHourlyRate(preferences, "abc")).toBe(preferences);
  });
});

describe("refresh", () => {
  it("changes no state when one of the four checks rejects", async () => {
    const bridge = fake();
    bridge.credentials.runware = true;
    bridge.rejectOnce("check_runpod_api_key", "Credential access task failed");
    await shown(bridge);
    await act(async () => new Promise((resolve) => setTimeout(resolve, 0)));
    // The first showing's refresh failed as a whole: Runware still reads as not connected.
    expect(within(card("Runware")).getByText("Not connected")).toBeTruthy();
  });

  it("shows the refresh's failure text after a successful store", async () => {
    const bridge = fake();
    await shown(bridge);
    bridge.rejectOnce("check_youtube_oauth_client", "Credential access task failed");
    await user.type(screen.getByPlaceholderText("Runware API key"), "rw-key-1234567890");
    await user.click(screen.getByRole("button", { name: "Save key" }));
    expect(await screen.findByText("Credential access task failed")).toBeTruthy();
    expect(bridge.credentials.runware).toBe(true);
    expect((screen.getByPlaceholderText("Runware API key") as HTMLInputElement).value).toBe("");
  });

  it("keeps the states of a later refresh when an earlier one answers after it", async () => {
    const bridge = fake();
    let answerFirst: (value: unknown) => void = () => undefined;
    bridge.replyOnce("check_runware_api_key", () => new Promise((resolve) => (answerFirst = resolve)));
    renderWithBridge(<ProvidersPage />, bridge);
    await user.type(screen.getByPlaceholderText("Runware API key"), "rw-key-1234567890");
    await user.click(screen.getByRole("button", { name: "Save key" }));
    expect(await screen.findByText("Runware key saved securely.")).toBeTruthy();
    expect(within(card("Runware")).getByText("Connected")).toBeTruthy();
    // The first showing's refresh read the vault before the key was stored.
    await act(async () => answerFirst({ configured: false }));
    expect(within(card("Runware")).getByText("Connected")).toBeTruthy();
  });

  it("stores the Runware key as typed and keeps a refused one in the field", async () => {
    const bridge = fake();
    await shown(bridge);
    const field = screen.getByPlaceholderText("Runware API key") as HTMLInputElement;
    bridge.rejectOnce("store_runware_api_key", "Runware API key is not valid");
    await user.type(field, " short ");
    await user.click(screen.getByRole("button", { name: "Save key" }));
    expect(await screen.findByText("Runware API key is not valid")).toBeTruthy();
    expect(field.value).toBe(" short ");
    await user.clear(field);
    await user.type(field, " rw-key-1234567890 ");
    await user.click(screen.getByRole("button", { name: "Save key" }));
    expect(await screen.findByText("Runware key saved securely.")).toBeTruthy();
    expect(bridge.callsOf("store_runware_api_key").at(-1)?.args).toEqual({ apiKey: " rw-key-1234567890 " });
    expect(within(card("Runware")).getByText("Connected")).toBeTruthy();
  });
});

describe("RunPod card", () => {
  it("answers Check configuration with the readiness of the current preferences", async () => {
    const bridge = fake();
    await shown(bridge);
    await user.click(screen.getByRole("button", { name: "Check configuration" }));
    expect(await screen.findByText("Local FFmpeg is selected and ready. No cloud request will be made.")).toBeTruthy();

    await user.click(screen.getByLabelText("Use Cloud Render by default"));
    await user.click(screen.getByRole("button", { name: "Check configuration" }));
    expect(
      await screen.findByText("Runpod is incomplete, so this render will use local FFmpeg. No cloud request will be made."),
    ).toBeTruthy();

    bridge.rejectOnce("check_runpod_api_key", "Credential access task failed");
    await user.click(screen.getByRole("button", { name: "Check configuration" }));
    expect(await screen.findByText("Credential access task failed")).toBeTruthy();
  });

  it("offers import without a key, remove and a replacement placeholder with one, and is busy during an action", async () => {
    let finish: (value: unknown) => void = () => undefined;
    const bridge = fake();
    bridge.reply("import_canonical_runpod_api_key", () =>
      new Promise((resolve) => {
        finish = (value) => {
          bridge.credentials.runpod = true;
          resolve(value);
        };
      }),
    );
    await shown(bridge);
    const runpod = card("Runpod Community GPU");
    expect(within(runpod).queryByRole("button", { name: "Remove" })).toBeNull();
    await user.click(within(runpod).getByRole("button", { name: "Import configured key" }));
    expect(within(runpod).getByRole("button", { name: "Working…" })).toBeTruthy();
    for (const button of within(runpod).getAllByRole("button")) expect((button as HTMLButtonElement).disabled).toBe(true);

    finish(null);
    expect(await screen.findByText("Imported this machine's canonical Runpod key into the credential vault.")).toBeTruthy();
    expect(within(runpod).getByText("API key saved")).toBeTruthy();
    expect(within(runpod).getByRole("button", { name: "Remove" })).toBeTruthy();
    expect(within(runpod).queryByRole("button", { name: "Import configured key" })).toBeNull();
    expect((within(runpod).getByLabelText("Runpod API key") as HTMLInputElement).placeholder).toBe("Enter a replacement key");
  });
});

describe("YouTube card", () => {
  it("goes from Not configured to Client saved to Channel authorized", async () => {
    const bridge = fake();
    let authorized = false;
    bridge.reply("check_youtube_authorization", () => ({
      clientConfigured: bridge.credentials.youtubeClient,
      authorized,
      channelId: authorized ? "UC123" : null,
      channelTitle: authorized ? "Harbour Lights TV" : null,
    }));
    bridge.reply("authorize_youtube", () => {
      authorized = true;
      return { channelId: "UC123", channelTitle: "Harbour Lights TV" };
    });
    await shown(bridge);
    const youtube = card("YouTube OAuth");
    expect(within(youtube).getByText("Not configured")).toBeTruthy();

    await user.type(within(youtube).getByPlaceholderText("OAuth client ID"), "id.apps.googleusercontent.com");
    await user.type(within(youtube).getByPlaceholderText("OAuth client secret"), "secret-value");
    await user.click(within(youtube).getByRole("button", { name: "Save OAuth client" }));
    expect(await screen.findByText("YouTube OAuth client saved securely.")).toBeTruthy();
    expect(within(youtube).getByText("Client saved")).toBeTruthy();

    await user.click(within(youtube).getByRole("button", { name: "Authorize owner channel in Google ↗" }));
    expect(
      await screen.findByText("YouTube channel Harbour Lights TV authorized. Tokens are stored only in the credential vault."),
    ).toBeTruthy();
    expect(within(youtube).getByText("Channel authorized")).toBeTruthy();
    expect(within(youtube).getByText("Harbour Lights TV")).toBeTruthy();
  });

  it("shows the waiting notice while Google consent is under way", async () => {
    const bridge = fake();
    bridge.credentials.youtubeClient = true;
    bridge.reply("authorize_youtube", () => new Promise(() => undefined));
    await shown(bridge);
    await user.click(await screen.findByRole("button", { name: "Authorize owner channel in Google ↗" }));
    expect(await screen.findByText("Complete Google consent in the browser. Quorvane is waiting on a private loopback callback…")).toBeTruthy();
  });

  it("removes an authorised client by disconnecting first", async () => {
    const bridge = fake();
    bridge.credentials.youtubeClient = true;
    let authorized = true;
    bridge.reply("check_youtube_authorization", () => ({
      clientConfigured: bridge.credentials.youtubeClient,
      authorized,
      channelId: authorized ? "UC123" : null,
      channelTitle: authorized ? "Harbour" : null,
    }));
    bridge.reply("disconnect_youtube", () => {
      authorized = false;
      return null;
    });
    await shown(bridge);
    await screen.findByText("Channel authorized");
    await user.click(screen.getByRole("button", { name: "Remove client" }));
    expect(await screen.findByText("YouTube authorization and OAuth client removed from the credential vault.")).toBeTruthy();
    expect(bridge.calls.filter((call) => call.name === "disconnect_youtube" || call.name === "delete_youtube_oauth_client").map((call) => call.name)).toEqual([
      "disconnect_youtube",
      "delete_youtube_oauth_client",
    ]);
    expect(within(card("YouTube OAuth")).getByText("Not configured")).toBeTruthy();
  });

  it("imports the client file chosen in the dialog, and a cancelled dialog changes nothing", async () => {
    const bridge = fake();
    bridge.replyOnce("shell:dialog|open", null);
    bridge.replyOnce("shell:dialog|open", "/home/creator/client_secret.json");
    bridge.reply("import_youtube_oauth_json", () => {
      bridge.credentials.youtubeClient = true;
      return null;
    });
    await shown(bridge);
    await user.click(screen.getByRole("button", { name: "3. Import downloaded JSON…" }));
    await waitFor(() => expect(bridge.callsOf("shell:dialog|open")).toHaveLength(1));
    expect(bridge.callsOf("import_youtube_oauth_json")).toHaveLength(0);
    expect(screen.getByText("Keys are stored only in the operating-system credential vault.")).toBeTruthy();

    await user.click(screen.getByRole("button", { name: "3. Import downloaded JSON…" }));
    expect(await screen.findByText("YouTube Desktop OAuth client imported into the credential vault.")).toBeTruthy();
    expect(bridge.callsOf("shell:dialog|open")[1]?.args).toEqual({
      options: { multiple: false, directory: false, filters: [{ name: "Google OAuth client", extensions: ["json"] }] },
    });
    expect(bridge.callsOf("import_youtube_oauth_json")[0]?.args).toEqual({ path: "/home/creator/client_secret.json" });
    expect(within(card("YouTube OAuth")).getByText("Client saved")).toBeTruthy();
  });

  it("after a new client over an authorised channel offers the authorisation again", async () => {
    const bridge = fake();
    bridge.credentials.youtubeClient = true;
    let authorized = true;
    bridge.reply("check_youtube_authorization", () => ({
      clientConfigured: bridge.credentials.youtubeClient,
      authorized,
      channelId: authorized ? "UC123" : null,
      channelTitle: authorized ? "Harbour" : null,
    }));
    // The native side removes the saved authorisation whenever a client is stored or imported.
    bridge.reply("store_youtube_oauth_client", () => {
      authorized = false;
      return null;
    });
    bridge.reply("authorize_youtube", { channelId: "UC123", channelTitle: "Harbour" });
    bridge.reply("shell:dialog|open", "/home/creator/client_secret.json");
    bridge.reply("import_youtube_oauth_json", () => {
      authorized = false;
      return null;
    });
    await shown(bridge);
    const youtube = card("YouTube OAuth");
    await within(youtube).findByText("Channel authorized");
    const secret = within(youtube).getByPlaceholderText("OAuth client secret") as HTMLInputElement;
    expect([secret.type, secret.getAttribute("autocomplete"), secret.getAttribute("spellcheck")]).toEqual(["password", "off", "false"]);
    await user.type(within(youtube).getByPlaceholderText("OAuth client ID"), "id.apps.googleusercontent.com");
    await user.type(secret, "secret-value");
    await user.click(within(youtube).getByRole("button", { name: "Save OAuth client" }));
    expect(await screen.findByText("YouTube OAuth client saved securely.")).toBeTruthy();
    expect(within(youtube).getByText("Client saved")).toBeTruthy();
    expect(within(youtube).getByRole("button", { name: "Authorize owner channel in Google ↗" })).toBeTruthy();
    expect(within(youtube).queryByText("Harbour")).toBeNull();

    authorized = true;
    await user.click(within(youtube).getByRole("button", { name: "Authorize owner channel in Google ↗" }));
    await within(youtube).findByText("Channel authorized");
    await user.click(within(youtube).getByRole("button", { name: "3. Import downloaded JSON…" }));
    expect(await screen.findByText("YouTube Desktop OAuth client imported into the credential vault.")).toBeTruthy();
    expect(within(youtube).getByText("Client saved")).toBeTruthy();
    expect(within(youtube).getByRole("button", { name: "Authorize owner channel in Google ↗" })).toBeTruthy();
  });

  it("opens the three setup pages without waiting for them", async () => {
    const bridge = fake();
    bridge.reply("open_youtube_setup_page", () => new Promise(() => undefined));
    await shown(bridge);
    await user.click(screen.getByRole("button", { name: "1. Enable YouTube API ↗" }));
    await user.click(screen.getByRole("button", { name: "2. Create Desktop client ↗" }));
    await user.click(screen.getByRole("button", { name: "Open Google’s official desktop authorization guide ↗" }));
    expect(bridge.callsOf("open_youtube_setup_page").map((call) => call.args.page)).toEqual(["enable-api", "create-client", "guide"]);
  });
});

it("in the browser preview shows only the notice and still writes the preferences back", () => {
  const bridge = new FakeNativeBridge({ installed: false });
  renderWithBridge(<ProvidersPage />, bridge);
  expect(screen.getByText("Provider setup is available in the installed app.")).toBeTruthy();
  expect(bridge.calls).toHaveLength(0);
  expect(storedPreferences()).toEqual(defaultCloudRenderPreferences);
});
