import { NATIVE_BRIDGE_KEY } from "./native";
import { FakeNativeBridge } from "../testing/fake-bridge";
import {
  DIALOG_COMMANDS,
  confirmDialog,
  openFileDialog,
  saveFileDialog,
  showMessageDialog,
  toDialogButtons,
  type DialogButtonsChoice,
} from "./dialogs";

const scope = globalThis as Record<string, unknown>;

/** A bridge that records every call and answers with the given function. */
function installBridge(answer: (name: string, args: Record<string, unknown>) => unknown) {
  const calls: Array<{ name: string; args: Record<string, unknown> }> = [];
  scope[NATIVE_BRIDGE_KEY] = {
    invoke(name: string, args: Record<string, unknown>) {
      calls.push({ name, args });
      return Promise.resolve(answer(name, args));
    },
  };
  return calls;
}

afterEach(() => {
  delete scope[NATIVE_BRIDGE_KEY];
});

test.each<[string, DialogButtonsChoice | undefined, unknown]>([
  ["no choice", undefined, undefined],
  ["a preset name", "OkCancel", "OkCancel"],
  ["ok and cancel", { ok: "Create Pod", cancel: "Use local / stop" }, { OkCancelCustom: ["Create Pod", "Use local / stop"] }],
  ["ok and cancel win over yes/no", { ok: "A", cancel: "C", yes: "Y", no: "N" }, { OkCancelCustom: ["A", "C"] }],
  ["yes, no and cancel", { yes: "Y", no: "N", cancel: "C" }, { YesNoCancelCustom: ["Y", "N", "C"] }],
  ["ok alone", { ok: "Fine" }, { OkCustom: "Fine" }],
  ["only yes and no", { yes: "Y", no: "N" }, undefined],
  ["an empty record", {}, undefined],
])("toDialogButtons: %s", (_case, choice, expected) => {
  expect(toDialogButtons(choice)).toEqual(expected);
});

test("open and save pass their options as the single argument `options`", async () => {
  const calls = installBridge((name) => (name.endsWith("open") ? ["/a.png", "/b.png"] : null));
  const filters = [{ name: "Images", extensions: ["png", "jpg"] }];
  await expect(openFileDialog({ multiple: true, filters })).resolves.toEqual(["/a.png", "/b.png"]);
  await expect(openFileDialog()).resolves.toEqual(["/a.png", "/b.png"]);
  await expect(saveFileDialog({ defaultPath: "episode.mp4", filters })).resolves.toBeNull();
  expect(calls).toEqual([
    { name: "shell:dialog|open", args: { options: { multiple: true, filters } } },
    { name: "shell:dialog|open", args: { options: {} } },
    { name: "shell:dialog|save", args: { options: { defaultPath: "episode.mp4", filters } } },
  ]);
});

test("showMessageDialog leaves out absent title, kind and buttons", async () => {
  const calls = installBridge(() => "Ok");
  await expect(showMessageDialog("Done.")).resolves.toBe("Ok");
  await showMessageDialog("Careful", { title: "Heads up", kind: "warning", buttons: { ok: "Go" } });
  expect(calls.map((c) => c.args)).toEqual([
    { message: "Done." },
    { message: "Careful", title: "Heads up", kind: "warning", buttons: { OkCustom: "Go" } },
  ]);
});

describe("confirmDialog", () => {
  test("the cloud cost approval is true only for its OK label", async () => {
    const options = {
      title: "Approve Cloud Render cost",
      kind: "warning" as const,
      okLabel: "Create Pod",
      cancelLabel: "Use local / stop",
    };
    for (const [answer, expected] of [
      ["Create Pod", true],
      ["Use local / stop", false],
      ["Ok", false],
      ["", false],
    ] as const) {
      const calls = installBridge(() => answer);
      await expect(confirmDialog("Spend up to $1.20?", options)).resolves.toBe(expected);
      expect(calls).toEqual([
        {
          name: "shell:dialog|message",
          args: {
            message: "Spend up to $1.20?",
            title: "Approve Cloud Render cost",
            kind: "warning",
            buttons: { OkCancelCustom: ["Create Pod", "Use local / stop"] },
          },
        },
      ]);
    }
  });

  test("a title alone uses the preset pair, which answers Ok for its OK button", async () => {
    const calls = installBridge(() => "Ok");
    await expect(confirmDialog("Delete?", "Library")).resolves.toBe(true);
    expect(calls[0]?.args).toEqual({ message: "Delete?", title: "Library", buttons: "OkCancel" });
    installBridge(() => "Cancel");
    await expect(confirmDialog("Delete?")).resolves.toBe(false);
  });

  test("a cancel label alone keeps the OK label Ok; empty labels count as absent", async () => {
    const calls = installBridge(() => "Ok");
    await expect(confirmDialog("Stop?", { cancelLabel: "Keep going" })).resolves.toBe(true);
    await expect(confirmDialog("Stop?", { okLabel: "", cancelLabel: "" })).resolves.toBe(true);
    expect(calls.map((c) => c.args.buttons)).toEqual([{ OkCancelCustom: ["Ok", "Keep going"] }, "OkCancel"]);
  });
});

test("a given bridge carries every dialog call instead of the window's", async () => {
  const windowCalls = installBridge(() => "Ok");
  const bridge = new FakeNativeBridge()
    .replyOnce(DIALOG_COMMANDS.open, "/season.md")
    .replyOnce(DIALOG_COMMANDS.save, null)
    .reply(DIALOG_COMMANDS.message, "Create Pod");
  await expect(openFileDialog({ multiple: false }, bridge)).resolves.toBe("/season.md");
  await expect(saveFileDialog({ defaultPath: "a.quorvane" }, bridge)).resolves.toBeNull();
  await expect(showMessageDialog("Done.", {}, bridge)).resolves.toBe("Create Pod");
  await expect(confirmDialog("Spend?", { okLabel: "Create Pod", cancelLabel: "Stop" }, bridge)).resolves.toBe(true);
  expect(windowCalls).toEqual([]);
  expect(bridge.calls.map((call) => call.name)).toEqual([
    DIALOG_COMMANDS.open,
    DIALOG_COMMANDS.save,
    DIALOG_COMMANDS.message,
    DIALOG_COMMANDS.message,
  ]);
});
