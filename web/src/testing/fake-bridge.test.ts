import { describe, expect, it } from "vitest";
import { FakeNativeBridge, sortKeysDeep } from "./fake-bridge";

describe("FakeNativeBridge", () => {
  it("answers queued replies before standing ones, and rejects unknown commands like the dispatcher", async () => {
    const bridge = new FakeNativeBridge();
    bridge.reply("health", "ok").replyOnce("health", "first").rejectOnce("health", "down");
    await expect(bridge.invoke("health")).resolves.toBe("first");
    await expect(bridge.invoke("health")).rejects.toBe("down");
    await expect(bridge.invoke("health")).resolves.toBe("ok");
    await expect(bridge.invoke("no_such_command")).rejects.toBe("Command no_such_command not found");
    expect(bridge.calls.map((call) => call.name)).toEqual(["health", "health", "health", "no_such_command"]);
  });

  it("holds a held answer until it is released", async () => {
    const bridge = new FakeNativeBridge();
    const release = bridge.holdOnce("health", "late");
    let settled = false;
    const call = bridge.invoke("health").then((answer) => ((settled = true), answer));
    await new Promise((resolve) => setTimeout(resolve, 0));
    expect(settled).toBe(false);
    release();
    await expect(call).resolves.toBe("late");
  });

  it("logs arguments as passed but hands handlers their JSON form", async () => {
    const bridge = new FakeNativeBridge();
    let seen: Record<string, unknown> = {};
    bridge.reply("echo", (args: Record<string, unknown>) => {
      seen = args;
      return { ...args };
    });
    const args = { kept: 1, dropped: undefined };
    await bridge.invoke("echo", args);
    expect("dropped" in (bridge.calls[0]?.args ?? {})).toBe(true);
    expect("dropped" in seen).toBe(false);
    args.kept = 2;
    expect(bridge.calls[0]?.args.kept).toBe(1);
  });

  it("refuses any call in the browser preview", async () => {
    const bridge = new FakeNativeBridge({ installed: false });
    await expect(bridge.invoke("list_projects")).rejects.toThrow("called in the browser preview");
  });

  it("checks library items with the native texts, in order", async () => {
    const bridge = new FakeNativeBridge();
    const item = { id: "x", kind: "series", name: "Name", schemaVersion: 1, payload: {}, updatedAt: "t" };
    const cases: [Record<string, unknown>, string][] = [
      [{ ...item, id: " " }, "Library item id must contain between 1 and 128 characters"],
      [{ ...item, id: "i".repeat(129) }, "Library item id must contain between 1 and 128 characters"],
      [{ ...item, kind: "project" }, "Library item kind must be series or episode"],
      [{ ...item, name: "n".repeat(201) }, "Library item name must contain between 1 and 200 characters"],
      [{ ...item, schemaVersion: 2 }, "Unsupported library item schema version"],
      [{ ...item, kind: "episode" }, "Episode requires a series id"],
      [{ ...item, parentId: "" }, "Series must not have a parent id"],
      [{ ...item, title: "x" }, "invalid args `item` for command `save_library_item`: unknown field `title`, expected one of `id`, `kind`, `parentId`, `name`, `schemaVersion`, `payload`, `updatedAt`"],
      [{ ...item, updatedAt: undefined }, "invalid args `item` for command `save_library_item`: missing field `updatedAt`"],
    ];
    for (const [candidate, text] of cases) {
      await expect(bridge.invoke("save_library_item", { item: candidate })).rejects.toBe(text);
    }
    await expect(bridge.invoke("save_library_item", { item: { ...item, parentId: null } })).resolves.toBe(
      "Saved to the private Quorvane library",
    );
    await expect(bridge.invoke("list_library_items", { kind: "show" })).rejects.toBe("Library item kind must be series or episode");
  });

  it("answers payloads with sorted keys, as the store does", async () => {
    const bridge = new FakeNativeBridge();
    bridge.projects.set("p", { id: "p", name: "P", schemaVersion: 1, payload: { b: 1, a: { d: [{ z: 1, y: 2 }], c: 0 } }, updatedAt: "t" });
    const stored = (await bridge.invoke("load_project", { id: "p" })) as { payload: object };
    expect(JSON.stringify(stored.payload)).toBe('{"a":{"c":0,"d":[{"y":2,"z":1}]},"b":1}');
    expect(sortKeysDeep(["b", { b: 1, a: 2 }])).toEqual(["b", { a: 2, b: 1 }]);
  });

  it("keeps credential flags and season-outline files", async () => {
    const bridge = new FakeNativeBridge();
    await expect(bridge.invoke("check_openai_api_key")).resolves.toEqual({ configured: false });
    await expect(bridge.invoke("store_openai_api_key", { apiKey: "bad" })).rejects.toBe("OpenAI API key format is invalid");
    await bridge.invoke("store_openai_api_key", { apiKey: ` sk-${"a".repeat(20)} ` });
    await expect(bridge.invoke("check_openai_api_key")).resolves.toEqual({ configured: true });
    await expect(bridge.invoke("check_runpod_api_key")).resolves.toEqual({ apiKeyConfigured: false });
    await expect(bridge.invoke("delete_runpod_api_key")).rejects.toBe("Could not delete Runpod API key from the credential vault");

    bridge.files.set("/s/outline.MD", "# SERIES 1: **X**");
    bridge.files.set("/s/outline.pdf", "text");
    await expect(bridge.invoke("read_season_outline", { path: "/s/outline.MD" })).resolves.toBe("# SERIES 1: **X**");
    await expect(bridge.invoke("read_season_outline", { path: "/s/outline.pdf" })).rejects.toBe(
      "Choose a .txt, .md, or .markdown season outline",
    );
    await expect(bridge.invoke("read_season_outline", { path: "/s/none.txt" })).rejects.toMatch(/^Could not inspect season outline: /);
  });
});
