#!/usr/bin/env node
// End-to-end journeys through the real studio window: a private X server (Xvfb), WebKitWebDriver
// driving quorvane-studio --automation, and a fresh XDG_DATA_HOME.
//
//   node tests/e2e/run.mjs [build folder]
//
// QV_E2E_SCREENSHOT=/path/shot.png saves a PNG of the window as the creator sees it.
// Prints one line per journey step and ends with "e2e: N passed, M failed".
import { spawn } from "node:child_process";
import { existsSync, mkdtempSync, mkdirSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import net from "node:net";
import os from "node:os";
import path from "node:path";
import { fileURLToPath } from "node:url";
import { Session, waitForDriver } from "./webdriver.mjs";

const here = path.dirname(fileURLToPath(import.meta.url));
const root = path.resolve(here, "../..");
const build = path.resolve(root, process.argv[2] ?? "build");
const studio = path.join(build, "bin", "quorvane-studio");
const BRIDGE = "__QUORVANE_BRIDGE__";
const HARNESS_LIMIT_MS = 180_000;

const children = [];
const results = [];
let workDir;
let toolEnv = process.env;

function log(line) {
  process.stdout.write(line + "\n");
}

function check(condition, message) {
  if (!condition) throw new Error(message);
}

// JSON text with object keys sorted, so that key order never decides equality.
function canonical(value) {
  return JSON.stringify(value, (_key, v) =>
    v && typeof v === "object" && !Array.isArray(v)
      ? Object.fromEntries(Object.keys(v).sort().map((k) => [k, v[k]]))
      : v,
  );
}

function equal(actual, expected, what) {
  const a = canonical(actual);
  const e = canonical(expected);
  if (a !== e) throw new Error(`${what}: expected ${e}, got ${a}`);
}

async function step(name, fn) {
  try {
    await fn();
    results.push(true);
    log(`ok - ${name}`);
  } catch (error) {
    results.push(false);
    log(`not ok - ${name}: ${error?.message ?? error}`);
  }
}

function startChild(command, args, options) {
  const child = spawn(command, args, options);
  children.push(child);
  return child;
}

function stopChildren() {
  for (const child of children.reverse()) {
    if (child.exitCode === null && child.signalCode === null) child.kill("SIGTERM");
  }
}

// Xvfb picks a free display itself and reports its number on descriptor 3.
function startXvfb() {
  return new Promise((resolve, reject) => {
    const xvfb = startChild("Xvfb", ["-displayfd", "3", "-screen", "0", "1920x1080x24", "-nolisten", "tcp"], {
      stdio: ["ignore", "ignore", "ignore", "pipe"],
    });
    let text = "";
    xvfb.stdio[3].on("data", (chunk) => {
      text += chunk.toString();
      if (text.includes("\n")) resolve(`:${text.trim()}`);
    });
    xvfb.on("error", reject);
    xvfb.on("exit", (code) => reject(new Error(`Xvfb ended early (${code})`)));
  });
}

function freePort() {
  return new Promise((resolve, reject) => {
    const server = net.createServer();
    server.listen(0, "127.0.0.1", () => {
      const { port } = server.address();
      server.close(() => resolve(port));
    });
    server.on("error", reject);
  });
}

function runTool(command, args) {
  return new Promise((resolve, reject) => {
    const tool = spawn(command, args, { env: toolEnv, stdio: ["ignore", "ignore", "inherit"] });
    tool.on("error", reject);
    tool.on("exit", (code) => (code === 0 ? resolve() : reject(new Error(`${path.basename(command)} exited ${code}`))));
  });
}

async function startDriver(env) {
  const port = await freePort();
  startChild("WebKitWebDriver", [`--port=${port}`], { env, stdio: ["ignore", "ignore", "inherit"] });
  const base = `http://127.0.0.1:${port}`;
  await waitForDriver(base);
  return base;
}

async function openStudio(base) {
  const session = await Session.create(base, {
    "webkitgtk:browserOptions": { binary: studio, args: ["--automation"] },
  });
  await session.setTimeouts({ script: 20000 });
  // The page has rendered once React has filled #root.
  const deadline = Date.now() + 20000;
  for (;;) {
    const ready = await session.execute(
      "const root = document.getElementById('root'); return document.readyState === 'complete' && !!root && root.childElementCount > 0;",
    );
    if (ready) return session;
    if (Date.now() > deadline) throw new Error("the page did not render");
    await new Promise((r) => setTimeout(r, 100));
  }
}

// Calls a command through the page's bridge object; the rejection keeps its JavaScript type.
function invoke(session, name, args) {
  return session.executeAsync(
    `const [bridge, name, args, done] = arguments;
     window[bridge].invoke(name, args).then(
       (value) => done({ ok: true, value }),
       (error) => done({ ok: false, type: typeof error, value: typeof error === "string" ? error : String(error) }));`,
    BRIDGE,
    name,
    args,
  );
}

async function firstSession(base, persisted) {
  const session = await openStudio(base);

  await step("the window shows the page titled Quorvane Studio at 1440 x 900", async () => {
    equal(await session.title(), "Quorvane Studio", "title");
    const size = await session.execute("return [window.innerWidth, window.innerHeight];");
    equal(size, [1440, 900], "inner size");
    equal(await session.url(), "quorvane://localhost/index.html", "address");
  });

  if (process.env.QV_E2E_SCREENSHOT) {
    await step(`a screenshot of the window is saved to ${process.env.QV_E2E_SCREENSHOT}`, async () => {
      // The picture is taken from the X screen: WebKit's own WebDriver snapshot comes out blank
      // under Xvfb, while the window itself shows the page.
      await new Promise((r) => setTimeout(r, 500));
      const rect = await session.windowRect();
      await runTool(path.join(build, "bin", "qv_screen_grab"), [
        process.env.QV_E2E_SCREENSHOT,
        String(rect.x),
        String(rect.y),
        String(rect.width),
        String(rect.height),
      ]);
      const png = readFileSync(process.env.QV_E2E_SCREENSHOT);
      check(png.subarray(1, 4).toString() === "PNG", "not a PNG");
    });
  }

  await step("the page runs inside the installed app and health answers", async () => {
    equal(await session.execute(`return typeof window.${BRIDGE} === "object";`), true, "bridge object present");
    // The page's own isInstalledApp saw the bridge before the page script ran.
    const text = await session.execute("return document.getElementById('root').textContent;");
    check(text.includes("Connected to the studio."), `page text: ${text}`);
    equal(await invoke(session, "health", {}), { ok: true, value: "Quorvane native core ready" }, "health");
  });

  await step("an unknown command rejects with the plain text Command nope not found", async () => {
    equal(await invoke(session, "nope", {}), { ok: false, type: "string", value: "Command nope not found" }, "nope");
  });

  await step("a missing argument rejects with the invalid-args text", async () => {
    equal(
      await invoke(session, "save_project", {}),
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
      await invoke(session, "shell:window|set_title", { title: "x" }),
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
    const outcome = await session.execute(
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
      await session.execute(`window.open(arguments[0]); location.href = arguments[0];`, away);
      await new Promise((r) => setTimeout(r, 300));
      equal(await session.url(), "quorvane://localhost/index.html", `address after trying ${away}`);
    }
    equal(await invoke(session, "health", {}), { ok: true, value: "Quorvane native core ready" }, "bridge still up");
  });

  await step("the message dialog answers the pressed button's label, closing answers cancel", async () => {
    const args = {
      message: "Spend up to $1.20?",
      title: "Approve Cloud Render cost",
      kind: "warning",
      buttons: { OkCancelCustom: ["Create Pod", "Use local / stop"] },
    };
    equal(await invoke(session, "shell:dialog|message", args), { ok: true, value: "Create Pod" }, "first button");
    equal(await invoke(session, "shell:dialog|message", args), { ok: true, value: "Use local / stop" }, "closed");
    equal(
      await invoke(session, "shell:dialog|message", { message: "Delete?", buttons: "OkCancel" }),
      { ok: true, value: "Ok" },
      "preset OK",
    );
  });

  await step("the file dialogs answer the chosen paths, or null when cancelled", async () => {
    const target = path.join(workDir, "exports", "My-Story.quorvane");
    equal(
      await invoke(session, "shell:dialog|save", {
        options: { defaultPath: target, filters: [{ name: "Quorvane project", extensions: ["quorvane"] }] },
      }),
      { ok: true, value: target },
      "save",
    );
    equal(await invoke(session, "shell:dialog|open", { options: {} }), { ok: true, value: null }, "open cancelled");
    equal(
      await invoke(session, "shell:dialog|open", { options: { directory: true, defaultPath: path.join(workDir, "exports") } }),
      { ok: true, value: path.join(workDir, "exports") },
      "open folder",
    );
    equal(
      await invoke(session, "shell:dialog|open", {
        options: { defaultPath: path.join(workDir, "exports"), filters: [{ name: "Images", extensions: ["png"] }] },
      }),
      { ok: true, value: path.join(workDir, "exports", "a.png") },
      "open a file",
    );
  });

  await step("the window cannot be made smaller than 960 x 650", async () => {
    await session.setWindowRect({ width: 500, height: 400 });
    await new Promise((r) => setTimeout(r, 300));
    const size = await session.execute("return [window.innerWidth, window.innerHeight];");
    check(size[0] >= 960 && size[1] >= 650, `inner size ${size}`);
  });

  await step("a value stored in localStorage is written", async () => {
    await session.execute(`localStorage.setItem("quorvane.e2e.persisted", arguments[0]);`, persisted);
    equal(await session.execute(`return localStorage.getItem("quorvane.e2e.persisted");`), persisted, "stored value");
  });

  await session.delete();
}

async function secondSession(base, persisted) {
  const session = await openStudio(base);
  await step("after closing and starting the studio again the stored value is still there", async () => {
    equal(await session.execute(`return localStorage.getItem("quorvane.e2e.persisted");`), persisted, "value");
    const dataDir = path.join(workDir, "data", "com.quorvane.studio", "webview");
    check(existsSync(dataDir), `no web view data under ${dataDir}`);
  });
  await session.delete();
}

async function main() {
  if (!existsSync(studio)) {
    // The build leaves the window out only on purpose (QUORVANE_BUILD_SHELL off, or a module it
    // needs is not in the tree yet; the CMake output says which).
    log(`e2e: ${studio} is not in this build; the journeys are skipped`);
    return 0;
  }
  workDir = mkdtempSync(path.join(os.tmpdir(), "quorvane-e2e-"));
  mkdirSync(path.join(workDir, "exports"));
  for (const name of ["a.png", "notes.txt"]) writeFileSync(path.join(workDir, "exports", name), "x");
  const display = await startXvfb();
  const env = { ...process.env };
  delete env.WAYLAND_DISPLAY;
  Object.assign(env, {
    DISPLAY: display,
    GDK_BACKEND: "x11",
    NO_AT_BRIDGE: "1",
    HOME: workDir,
    XDG_DATA_HOME: path.join(workDir, "data"),
    XDG_CONFIG_HOME: path.join(workDir, "config"),
    XDG_CACHE_HOME: path.join(workDir, "cache"),
    // The dialogs of the dialog journey, answered in order (see platform/webview/dialogs_gtk.cpp).
    QV_TEST_DIALOG_REPLY: `button:0;close;button:0;accept;cancel;accept;accept:${path.join(workDir, "exports", "a.png")}`,
  });
  toolEnv = env;
  const base = await startDriver(env);
  const persisted = `kept-${Date.now()}`;
  await firstSession(base, persisted);
  await secondSession(base, persisted);
  const passed = results.filter(Boolean).length;
  const failed = results.length - passed;
  log(`e2e: ${passed} passed, ${failed} failed`);
  return failed === 0 ? 0 : 1;
}

const limit = setTimeout(() => {
  log("not ok - the journeys did not finish in time");
  log(`e2e: ${results.filter(Boolean).length} passed, ${results.filter((r) => !r).length + 1} failed`);
  stopChildren();
  process.exit(1);
}, HARNESS_LIMIT_MS);

main()
  .catch((error) => {
    log(`not ok - harness: ${error?.stack ?? error}`);
    log(`e2e: ${results.filter(Boolean).length} passed, ${results.filter((r) => !r).length + 1} failed`);
    return 1;
  })
  .then((code) => {
    clearTimeout(limit);
    stopChildren();
    if (workDir) rmSync(workDir, { recursive: true, force: true });
    process.exit(code);
  });
