import { invokeCommand, isInstalledApp, NATIVE_BRIDGE_KEY } from "./native";

const scope = globalThis as Record<string, unknown>;

afterEach(() => {
  delete scope[NATIVE_BRIDGE_KEY];
});

test("the browser preview has no bridge and invokeCommand refuses without a bridge", async () => {
  expect(isInstalledApp()).toBe(false);
  await expect(invokeCommand("health")).rejects.toThrow("only available in the installed app");
});

test("invokeCommand hands name and arguments to the bridge and passes its answers on unchanged", async () => {
  const calls: Array<[string, Record<string, unknown>]> = [];
  const reply = { nested: [1, "two"] };
  scope[NATIVE_BRIDGE_KEY] = {
    invoke(name: string, args: Record<string, unknown>) {
      calls.push([name, args]);
      return name === "nope" ? Promise.reject("Command nope not found") : Promise.resolve(reply);
    },
  };
  expect(isInstalledApp()).toBe(true);
  const args = { request: { id: "a" } };
  await expect(invokeCommand("load_project", args)).resolves.toBe(reply);
  // A rejection stays the plain text the native side sent, not an Error object.
  await expect(invokeCommand("nope")).rejects.toBe("Command nope not found");
  expect(calls).toEqual([
    ["load_project", args],
    ["nope", {}],
  ]);
  expect(calls[0]?.[1]).toBe(args);
});

test("a non-object global of the bridge's name is not a bridge", () => {
  scope[NATIVE_BRIDGE_KEY] = "not a bridge";
  expect(isInstalledApp()).toBe(false);
});
