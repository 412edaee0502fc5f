import { act, screen, waitFor } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { FakeNativeBridge } from "../testing/fake-bridge";
import { renderWithBridge } from "../testing/render-with-bridge";
import { OpenAIProviderCard } from "./OpenAIProviderCard";

const KEY = "sk-test-0123456789abcdef";
// No timer between keystrokes: the tests stay quick on a busy machine.
const user = userEvent.setup({ delay: null });

describe("OpenAIProviderCard", () => {
  it("saves a key: the field empties and the vault's fresh status ends the notice", async () => {
    const bridge = new FakeNativeBridge();
    renderWithBridge(<OpenAIProviderCard />, bridge);
    expect(await screen.findByText("Add an OpenAI API key to enable live image generation.")).toBeTruthy();
    expect(bridge.callsOf("check_openai_api_key")).toHaveLength(1);

    const field = screen.getByLabelText("OpenAI API key") as HTMLInputElement;
    expect(field.type).toBe("password");
    expect(field.autocomplete).toBe("off");
    expect(field.placeholder).toBe("sk-…");
    await user.type(field, `  ${KEY} `);
    await user.click(screen.getByRole("button", { name: "Save key securely" }));

    expect(await screen.findByText("OpenAI API key is saved in the credential vault.")).toBeTruthy();
    expect(screen.getByText("● Key saved")).toBeTruthy();
    expect(bridge.callsOf("store_openai_api_key").map((call) => call.args)).toEqual([{ apiKey: KEY }]);
    expect(field.value).toBe("");
    expect(field.placeholder).toBe("Enter a replacement key");
    expect(screen.getByRole("button", { name: "Replace key" })).toBeTruthy();
    // The key is shown nowhere.
    expect(document.body.innerHTML).not.toContain(KEY);
  });

  it("keeps a refused key in the field and shows the native text", async () => {
    const bridge = new FakeNativeBridge().reject("store_openai_api_key", "OpenAI API key format is invalid");
    renderWithBridge(<OpenAIProviderCard />, bridge);
    const field = screen.getByLabelText("OpenAI API key") as HTMLInputElement;
    await user.type(field, "not-a-key");
    await user.click(screen.getByRole("button", { name: "Save key securely" }));
    expect(await screen.findByText("OpenAI API key format is invalid")).toBeTruthy();
    expect(field.value).toBe("not-a-key");
    expect(screen.getByText("No key saved")).toBeTruthy();
  });

  it("removes a key at once, and says so when the vault cannot be read", async () => {
    const bridge = new FakeNativeBridge();
    bridge.credentials.openai = true;
    renderWithBridge(<OpenAIProviderCard />, bridge);
    await screen.findByText("● Key saved");
    await user.click(screen.getByRole("button", { name: "Remove key" }));
    expect(await screen.findByText("No key saved")).toBeTruthy();
    expect(screen.getByText("OpenAI API key removed from the credential vault.")).toBeTruthy();
    expect(screen.queryByRole("button", { name: "Remove key" })).toBeNull();

    bridge.reject("check_openai_api_key", "Credential access task failed");
    await user.click(screen.getByRole("button", { name: "Check status" }));
    expect(await screen.findByText("Could not read the credential vault. Try again.")).toBeTruthy();
  });

  it("ignores a check that answers after a later save or removal", async () => {
    const bridge = new FakeNativeBridge();
    const held: ((configured: boolean) => void)[] = [];
    const holdCheck = () =>
      bridge.replyOnce("check_openai_api_key", () => new Promise((resolve) => held.push((configured) => resolve({ configured }))));
    holdCheck();
    renderWithBridge(<OpenAIProviderCard />, bridge);
    // The opening check is still reading the vault when a key is saved.
    await user.type(screen.getByLabelText("OpenAI API key"), KEY);
    await user.click(screen.getByRole("button", { name: "Save key securely" }));
    expect(await screen.findByText("OpenAI API key is saved in the credential vault.")).toBeTruthy();
    await act(async () => held.shift()!(false));
    expect(screen.getByText("● Key saved")).toBeTruthy();
    expect(screen.getByText("OpenAI API key is saved in the credential vault.")).toBeTruthy();

    // "Check status" read the vault before the key was removed.
    holdCheck();
    await user.click(screen.getByRole("button", { name: "Check status" }));
    await user.click(screen.getByRole("button", { name: "Remove key" }));
    expect(await screen.findByText("OpenAI API key removed from the credential vault.")).toBeTruthy();
    await act(async () => held.shift()!(true));
    expect(screen.getByText("No key saved")).toBeTruthy();
    expect(screen.getByText("OpenAI API key removed from the credential vault.")).toBeTruthy();
  });

  it("disables every button and reads Working… while a save is under way", async () => {
    let finish: (value: unknown) => void = () => undefined;
    const bridge = new FakeNativeBridge().reply("store_openai_api_key", () => new Promise((resolve) => (finish = resolve)));
    bridge.credentials.openai = true;
    renderWithBridge(<OpenAIProviderCard />, bridge);
    await screen.findByText("● Key saved");
    await user.type(screen.getByLabelText("OpenAI API key"), KEY);
    await user.click(screen.getByRole("button", { name: "Replace key" }));
    expect(screen.getByText("Saving securely…")).toBeTruthy();
    expect((screen.getByRole("button", { name: "Working…" }) as HTMLButtonElement).disabled).toBe(true);
    expect((screen.getByRole("button", { name: "Remove key" }) as HTMLButtonElement).disabled).toBe(true);
    expect((screen.getByRole("button", { name: "Check status" }) as HTMLButtonElement).disabled).toBe(true);
    finish(null);
    await waitFor(() => expect(screen.getByText("OpenAI API key is saved in the credential vault.")).toBeTruthy());
  });

  it("in the browser preview makes no call and asks for the installed app", () => {
    const bridge = new FakeNativeBridge({ installed: false });
    renderWithBridge(<OpenAIProviderCard />, bridge);
    expect(screen.getByText("Installed app required")).toBeTruthy();
    expect(screen.getByText("Provider setup is available in the installed Quorvane app.")).toBeTruthy();
    expect(screen.queryByLabelText("OpenAI API key")).toBeNull();
    expect(bridge.calls).toHaveLength(0);
  });
});
