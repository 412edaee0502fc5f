// The window itself: its page, the bridge's texts, the security policy, the dialogs, the minimum
// size and the web view's storage across a restart.
import { existsSync, mkdirSync, readFileSync, writeFileSync } from "node:fs";
import path from "node:path";
import { BRIDGE, check, equal, runTool, sleep, startStudio, step } from "../harness.mjs";

export const name = "window and bridge";

export async function run({ build, display }) {
  let exports;
  const studio = await startStudio({
    build,
    display,
    dialogReplies: (workDir) => {
      exports = path.join(workDir, "exports");
      mkdirSync(exports);
      for (const file of ["a.png", "notes.txt"]) writeFileSync(path.join(exports, file), "x");
      return `button:0;close;button:0;accept;cancel;accept;accept:${path.join(exports, "a.png")}`;
    },
  });
  try {
    const persisted = `kept-${Date.now()}`;
    await firstSession(studio, exports, persisted);
    await secondSession(studio, persisted);
  } finally {
    await studio.stop();
  }
}

async function firstSession(studio, exports, persisted) {
  const page = await studio.open();
  const session = page.session;

  await step("the window shows the page titled Quorvane Studio at 1440 x 900", async () => {
    equal(await session.title(), "Quorvane Studio", "title");
    const size = await page.execute("return [window.innerWidth, window.innerHeight];");
    equal(size, [1440, 900], "inner size");
    equal(await session.url(), "quorvane://localhost/index.html", "address");
  });

  if (process.env.QV_E2E_SCREENSHOT) {
    await step(`a screenshot of the window is saved to ${process.env.QV_E2E_SCREENSHOT}`, async () => {
      // The picture is taken from the X screen: WebKit's own WebDriver snapshot comes out blank
      // under Xvfb, while the window itself shows the page.
      await sleep(500);
      const rect = await session.windowRect();
      await runTool(
        path.join(studio.build, "bin", "qv_screen_grab"),
        [process.env.QV_E2E_SCREENSHOT, String(rect.x), String(rect.y), String(rect.width), String(rect.height)],
        studio.env,
      );
      const png = readFileSync(process.env.QV_E2E_SCREENSHOT);
      check(png.subarray(1, 4).toString() === "PNG", "not a PNG");
    });
  }

  await step("the page runs inside the installed app, shows the producer shell and health answers", async () => {
    equal(await page.execute(`return typeof window.${BRIDGE} === "object";`), true, "bridge object present");
    // The shell's import button is enabled only when the page saw the bridge before it ran.
    equal(await page.textOf("h1"), "Library", "page title");
    equal(await (await page.button("Import season outline…")).enabled(), true, "season import offered");
    equal(await page.invoke("health", {}), { ok: true, value: "Quorvane native core ready" }, "health");
  });

  await step("an unknown command rejects with the plain text Command nope not found", async () => {
    equal(await page.invoke("nope", {}), { ok: false, type: "string", value: "Command nope not found" }, "nope");
  });

  await step("a missing argument rejects with the invalid-args text", async () => {
    equal(
      await page.invoke("save_project", {}),
      {
        ok: false,
        type: "string",
        value: "invalid args `project` for command `save_project`: command save_project missing required key project",
      },
      "save_project",
    );
  });

  await step("a raw-bytes payload reaches the dispatcher as bytes", async () => {
    const answer = await session.executeAsync(
      `const [bridge, done] = arguments;
       window[bridge].invoke("save_project", new Uint8Array([1, 2, 3])).then(
         (value) => done({ ok: true, value }), (error) => done({ ok: false, value: error }));`,
      BRIDGE,
    );
    equal(
      answer,
      {
        ok: false,
        value:
          "invalid args `project` for command `save_project`: command save_project expected a value for key project but the IPC call used a bytes payload",
      },
      "bytes",
    );
  });

  await step("a shell command outside the grants is refused by the access table", async () => {
    equal(
      await page.invoke("shell:window|set_title", { title: "x" }),
      { ok: false, type: "string", value: "Command shell:window|set_title not allowed by ACL" },
      "set_title",
    );
  });

  await step("the served policy carries the hash of the served script, in a secure context", async () => {
    const seen = await session.executeAsync(
      `const done = arguments[arguments.length - 1];
       (async () => {
         const page = await fetch("/");
         const policy = page.headers.get("content-security-policy");
         const html = await page.text();
         const src = /<script type="module" crossorigin src="([^"]+)"/.exec(html)[1];
         const script = await (await fetch(src)).arrayBuffer();
         const digest = new Uint8Array(await crypto.subtle.digest("SHA-256", script));
         let binary = "";
         for (const b of digest) binary += String.fromCharCode(b);
         return { policy, hash: "'sha256-" + btoa(binary) + "'", secure: window.isSecureContext };
       })().then(done, (error) => done({ error: String(error) }));`,
    );
    check(!seen.error, seen.error);
    equal(seen.secure, true, "secure context");
    equal(
      seen.policy,
      "default-src 'self'; img-src 'self' asset: data: blob:; style-src 'self' 'unsafe-inline'; connect-src 'self' ipc:; script-src 'self' " +
        seen.hash,
      "policy",
    );
  });

  await step("an inline script injected into the document does not run, nor does eval", async () => {
    const outcome = await page.execute(
      `window.__inlineRan = false;
       const script = document.createElement("script");
       script.textContent = "window.__inlineRan = true;";
       document.head.appendChild(script);
       let evalRan = false;
       try { evalRan = (0, eval)("true"); } catch (error) { evalRan = false; }
       return { inline: window.__inlineRan, evalRan };`,
    );
    equal(outcome, { inline: false, evalRan: false }, "inline script");
  });

  await step("navigation away from the app's origin and new windows are refused", async () => {
    // A file dropped on the view would open it as a file: address; that is refused the same way.
    for (const away of ["http://127.0.0.1:9/elsewhere", "file:///etc/hostname"]) {
      await page.execute(`window.open(arguments[0]); location.href = arguments[0];`, away);
      await sleep(300);
      equal(await session.url(), "quorvane://localhost/index.html", `address after trying ${away}`);
    }
    equal(await page.invoke("health", {}), { ok: true, value: "Quorvane native core ready" }, "bridge still up");
  });

  await step("the message dialog answers the pressed button's label, closing answers cancel", async () => {
    const args = {
      message: "Spend up to $1.20?",
      title: "Approve Cloud Render cost",
      kind: "warning",
      buttons: { OkCancelCustom: ["Create Pod", "Use local / stop"] },
    };
    equal(await page.invoke("shell:dialog|message", args), { ok: true, value: "Create Pod" }, "first button");
    equal(await page.invoke("shell:dialog|message", args), { ok: true, value: "Use local / stop" }, "closed");
    equal(
      await page.invoke("shell:dialog|message", { message: "Delete?", buttons: "OkCancel" }),
      { ok: true, value: "Ok" },
      "preset OK",
    );
  });

  await step("the file dialogs answer the chosen paths, or null when cancelled", async () => {
    const target = path.join(exports, "My-Story.quorvane");
    equal(
      await page.invoke("shell:dialog|save", {
        options: { defaultPath: target, filters: [{ name: "Quorvane project", extensions: ["quorvane"] }] },
      }),
      { ok: true, value: target },
      "save",
    );
    equal(await page.invoke("shell:dialog|open", { options: {} }), { ok: true, value: null }, "open cancelled");
    equal(
      await page.invoke("shell:dialog|open", { options: { directory: true, defaultPath: exports } }),
      { ok: true, value: exports },
      "open folder",
    );
    equal(
      await page.invoke("shell:dialog|open", {
        options: { defaultPath: exports, filters: [{ name: "Images", extensions: ["png"] }] },
      }),
      { ok: true, value: path.join(exports, "a.png") },
      "open a file",
    );
  });

  await step("the window cannot be made smaller than 960 x 650", async () => {
    await session.setWindowRect({ width: 500, height: 400 });
    await sleep(300);
    const size = await page.execute("return [window.innerWidth, window.innerHeight];");
    check(size[0] >= 960 && size[1] >= 650, `inner size ${size}`);
  });

  await step("a value stored in localStorage is written", async () => {
    await page.execute(`localStorage.setItem("quorvane.e2e.persisted", arguments[0]);`, persisted);
    equal(await page.execute(`return localStorage.getItem("quorvane.e2e.persisted");`), persisted, "stored value");
  });

  await page.close();
}

async function secondSession(studio, persisted) {
  const page = await studio.open();
  await step("after closing and starting the studio again the stored value is still there", async () => {
    equal(await page.execute(`return localStorage.getItem("quorvane.e2e.persisted");`), persisted, "value");
    const dataDir = path.join(studio.workDir, "data", "com.quorvane.studio", "webview");
    check(existsSync(dataDir), `no web view data under ${dataDir}`);
  });
  await page.close();
}
