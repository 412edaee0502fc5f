// The end-to-end harness: a private X server (Xvfb), WebKitWebDriver driving quorvane-studio
// --automation with fresh XDG folders per journey, named steps and checks, calls through the
// page's bridge and the element helpers the journeys read like a creator's day with.
import { execFileSync, spawn } from "node:child_process";
import { existsSync, mkdtempSync, mkdirSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import net from "node:net";
import os from "node:os";
import path from "node:path";
import { fileURLToPath } from "node:url";
import { Session, waitForDriver } from "./webdriver.mjs";

const here = path.dirname(fileURLToPath(import.meta.url));
export const root = path.resolve(here, "../..");
export const BRIDGE = "__QUORVANE_BRIDGE__";

const children = [];
const results = [];

export function log(line) {
  process.stdout.write(line + "\n");
}

export function check(condition, message) {
  if (!condition) throw new Error(message);
}

// JSON text with object keys sorted, so that key order never decides equality.
export function canonical(value) {
  return JSON.stringify(value, (_key, v) =>
    v && typeof v === "object" && !Array.isArray(v)
      ? Object.fromEntries(Object.keys(v).sort().map((k) => [k, v[k]]))
      : v,
  );
}

export function equal(actual, expected, what) {
  const a = canonical(actual);
  const e = canonical(expected);
  if (a !== e) throw new Error(`${what}: expected ${e}, got ${a}`);
}

/** Runs one named step; a failure is reported and counted, and the journey goes on. */
export async function step(name, fn) {
  try {
    await fn();
    results.push(true);
    log(`ok - ${name}`);
    return true;
  } catch (error) {
    results.push(false);
    log(`not ok - ${name}: ${error?.message ?? error}`);
    return false;
  }
}

/** Counts a failure outside a step (a journey that could not run at all). */
export function fail(name, error) {
  results.push(false);
  log(`not ok - ${name}: ${error?.stack ?? error?.message ?? error}`);
}

export function tally() {
  const passed = results.filter(Boolean).length;
  return { passed, failed: results.length - passed };
}

export const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

/** Polls `probe` until it returns a value other than undefined, null or false (the default
 * bound is wide: it only ends a wait that would never end, on however busy a machine). */
export async function waitUntil(probe, what, timeoutMs = 60000) {
  const deadline = Date.now() + timeoutMs;
  let last;
  for (;;) {
    try {
      const value = await probe();
      if (value !== undefined && value !== null && value !== false) return value;
      last = value;
    } catch (error) {
      last = error?.message ?? error;
    }
    if (Date.now() > deadline) throw new Error(`timed out waiting for ${what} (last: ${JSON.stringify(last)})`);
    await sleep(100);
  }
}

export function startChild(command, args, options) {
  const child = spawn(command, args, options);
  children.push(child);
  return child;
}

export function stopChild(child) {
  if (child.exitCode === null && child.signalCode === null) child.kill("SIGTERM");
}

export function stopChildren() {
  for (const child of children.reverse()) stopChild(child);
}

// Xvfb picks a free display itself and reports its number on descriptor 3.
export function startXvfb() {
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

export function freePort() {
  return new Promise((resolve, reject) => {
    const server = net.createServer();
    server.listen(0, "127.0.0.1", () => {
      const { port } = server.address();
      server.close(() => resolve(port));
    });
    server.on("error", reject);
  });
}

/**
 * The environment of a studio on `display` whose HOME and XDG data, config and cache folders are
 * under `workDir` (the folders are not made here).
 */
export function studioEnv(display, workDir) {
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
  });
  return env;
}

/** Starts WebKitWebDriver on a free port with `env`; returns it and its address once it answers. */
export async function startDriver(env) {
  const port = await freePort();
  const driver = startChild("WebKitWebDriver", [`--port=${port}`], { env, stdio: ["ignore", "ignore", "inherit"] });
  const base = `http://127.0.0.1:${port}`;
  await waitForDriver(base);
  return { driver, base };
}

/**
 * Starts the studio program `binary` --automation through the driver at `base`, with `scriptMs` for
 * the page's scripts, and waits for its first drawing; returns the WebDriver session.
 */
export async function openWindow(base, binary, scriptMs) {
  const session = await Session.create(base, {
    "webkitgtk:browserOptions": { binary, args: ["--automation"] },
  });
  await session.setTimeouts({ script: scriptMs });
  // The page has rendered once React has filled #root.
  await waitUntil(
    () =>
      session.execute(
        "const root = document.getElementById('root'); return document.readyState === 'complete' && !!root && root.childElementCount > 0;",
      ),
    "the page to render",
    120000,
  );
  return session;
}

export function runTool(command, args, env) {
  return new Promise((resolve, reject) => {
    const tool = spawn(command, args, { env, stdio: ["ignore", "ignore", "inherit"] });
    tool.on("error", reject);
    tool.on("exit", (code) => (code === 0 ? resolve() : reject(new Error(`${path.basename(command)} exited ${code}`))));
  });
}

/**
 * A fresh studio environment on the shared display: its own HOME and XDG folders under a new
 * temporary folder, the scripted dialog replies, and a WebKitWebDriver that starts the studio
 * with them. `studio.open()` starts the studio and waits for the first drawing; closing the
 * session ends the studio, and opening again restarts it over the same folders.
 */
export async function startStudio({ build, display, dialogReplies, env: extraEnv }) {
  const studio = path.join(build, "bin", "quorvane-studio");
  const workDir = mkdtempSync(path.join(os.tmpdir(), "quorvane-e2e-"));
  const env = studioEnv(display, workDir);
  for (const folder of ["data", "config", "cache"]) mkdirSync(path.join(workDir, folder));
  // Test seams and fakes: a function of the work folder, or the variables themselves.
  Object.assign(env, typeof extraEnv === "function" ? extraEnv(workDir) : (extraEnv ?? {}));
  // The dialogs a studio process opens are answered in this order (platform/webview/dialogs_gtk.cpp).
  if (typeof dialogReplies === "function") env.QV_TEST_DIALOG_REPLY = dialogReplies(workDir);
  else if (dialogReplies !== undefined) env.QV_TEST_DIALOG_REPLY = dialogReplies;

  const { driver, base } = await startDriver(env);

  return {
    workDir,
    env,
    build,
    async open() {
      return new Page(await openWindow(base, studio, 120000));
    },
    /** Ends the driver (and with it any studio it started), then removes the folders. */
    async stop() {
      const ended = new Promise((resolve) => {
        if (driver.exitCode !== null || driver.signalCode !== null) resolve();
        else driver.once("exit", resolve);
      });
      stopChild(driver);
      await Promise.race([ended, sleep(5000)]);
      await removeFolder(workDir);
    },
  };
}

/**
 * Removes a journey's scratch folder. WebKit's helper processes outlive the window for a moment
 * and may still be writing their caches into it: the removal is tried again for a while, and a
 * folder that still cannot go is left in the temporary folder with a line saying so, since what a
 * journey checks has been checked by then.
 */
export async function removeFolder(folder) {
  for (let attempt = 1; ; attempt += 1) {
    try {
      rmSync(folder, { recursive: true, force: true, maxRetries: 10, retryDelay: 200 });
      return;
    } catch (error) {
      if (attempt === 5) {
        log(`# left ${folder}: ${error.message}`);
        return;
      }
      await sleep(1000);
    }
  }
}

/**
 * Saves a PNG of the studio window as `<name>.png` in QV_E2E_SCREENSHOT_DIR, when that is set (CI
 * keeps the folder for review). The picture is taken from the X screen: WebKit's own WebDriver
 * snapshot comes out blank under Xvfb, while the window itself shows the page.
 */
export async function saveScreenshot(studio, page, name) {
  const folder = process.env.QV_E2E_SCREENSHOT_DIR;
  if (!folder) return null;
  mkdirSync(folder, { recursive: true });
  const file = path.join(folder, `${name}.png`);
  // Let the page finish drawing after the last change.
  await sleep(400);
  const rect = await page.session.windowRect();
  await runTool(
    path.join(studio.build, "bin", "qv_screen_grab"),
    [file, String(rect.x), String(rect.y), String(rect.width), String(rect.height)],
    studio.env,
  );
  check(readFileSync(file).subarray(1, 4).toString() === "PNG", `${file} is not a PNG`);
  return file;
}

export function studioExists(build) {
  return existsSync(path.join(build, "bin", "quorvane-studio"));
}

/** An XPath string literal for any text (quotes included). */
export function xpathText(text) {
  if (!text.includes("'")) return `'${text}'`;
  if (!text.includes('"')) return `"${text}"`;
  return `concat('${text.split("'").join(`', "'", '`)}')`;
}

/** The open studio window seen as a creator sees it, plus the page's bridge for reading the library. */
export class Page {
  constructor(session) {
    this.session = session;
  }

  execute(body, ...args) {
    return this.session.execute(body, ...args);
  }

  /** Calls a command through the page's bridge; the rejection keeps its JavaScript type. */
  invoke(name, args) {
    return this.session.executeAsync(
      `const [bridge, name, args, done] = arguments;
       window[bridge].invoke(name, args).then(
         (value) => done({ ok: true, value }),
         (error) => done({ ok: false, type: typeof error, value: typeof error === "string" ? error : String(error) }));`,
      BRIDGE,
      name,
      args,
    );
  }

  /** The reply of a command that must answer; its rejection fails the step. */
  async reply(name, args) {
    const answer = await this.invoke(name, args);
    check(answer.ok, `${name} rejected: ${answer.value}`);
    return answer.value;
  }

  /** Waits for the first element matching the CSS selector (a page may still be loading what it shows). */
  css(selector, timeoutMs) {
    return waitUntil(async () => (await this.session.findAll("css selector", selector))[0], selector, timeoutMs);
  }

  /** Waits for the first element matching the XPath. */
  xpath(path, timeoutMs) {
    return this.waitXPath(path, path, timeoutMs);
  }

  /** Waits for the first element matching the XPath. */
  waitXPath(path, what = path, timeoutMs) {
    return waitUntil(async () => (await this.session.findAll("xpath", path))[0], what, timeoutMs);
  }

  /** A button by its visible label (surrounding blanks ignored). */
  button(label, timeoutMs) {
    return this.waitXPath(`//button[normalize-space()=${xpathText(label)}]`, `the button "${label}"`, timeoutMs);
  }

  /** The field (input, text area or choice) inside the label that starts with this text. */
  field(label, timeoutMs) {
    return this.waitXPath(
      `//label[normalize-space(text()[1])=${xpathText(label)}]//*[self::input or self::textarea or self::select]`,
      `the field "${label}"`,
      timeoutMs,
    );
  }

  /** Picks the option with this label in the choice labelled `label`. */
  async choose(label, option) {
    const select = await this.field(label);
    const choice = await this.session.findAll("xpath", `//label[normalize-space(text()[1])=${xpathText(label)}]//option[normalize-space()=${xpathText(option)}]`);
    check(choice.length === 1, `no option "${option}" in "${label}"`);
    await choice[0].click();
    await waitUntil(async () => (await select.property("value")) === (await choice[0].property("value")), `"${option}" chosen`);
  }

  /** Replaces a field's text by typing. */
  async type(label, text) {
    const input = await this.field(label);
    await input.clear();
    await input.sendKeys(text);
    return input;
  }

  /** Waits until some element's whole visible text (blanks normalised) is `text`. */
  waitText(text, timeoutMs) {
    return this.waitXPath(`//*[normalize-space()=${xpathText(text)} and not(*[normalize-space()=${xpathText(text)}])]`, `"${text}"`, timeoutMs);
  }

  async hasText(text) {
    return (await this.session.findAll("xpath", `//*[normalize-space()=${xpathText(text)}]`)).length > 0;
  }

  /** The text of the first element matching the CSS selector, blanks normalised, or null. */
  textOf(selector) {
    return this.execute(
      "const found = document.querySelector(arguments[0]); return found === null ? null : found.textContent.replace(/\\s+/g, ' ').trim();",
      selector,
    );
  }

  /** Starts keeping every text the element matching `selector` shows, so a passing text is not missed. */
  recordTexts(selector) {
    return this.execute(
      `const selector = arguments[0];
       const seen = (window.__qvSeen ??= {});
       const list = (seen[selector] = []);
       const note = () => {
         const found = document.querySelector(selector);
         const text = found === null ? null : found.textContent;
         if (text !== null && list[list.length - 1] !== text) list.push(text);
       };
       note();
       new MutationObserver(note).observe(document.body, { subtree: true, childList: true, characterData: true });`,
      selector,
    );
  }

  /** Waits until the recorded texts of `selector` include `text`; returns them. */
  async waitRecorded(selector, text, timeoutMs) {
    const recorded = () => this.execute("return (window.__qvSeen ?? {})[arguments[0]] ?? [];", selector);
    try {
      return await waitUntil(async () => {
        const list = await recorded();
        return list.includes(text) ? list : false;
      }, `"${text}" in ${selector}`, timeoutMs);
    } catch (error) {
      // What was shown instead tells why.
      throw new Error(`${error.message}; shown: ${JSON.stringify(await recorded())}`);
    }
  }

  close() {
    return this.session.delete();
  }
}

/**
 * The fake providers for a journey: qv-fake-providers on 127.0.0.1 with its own test CA and the
 * stateful fakes named in `fakes` (its `--with` names; "name=arg" passes an argument), plus scripted
 * `routes` lines ("METHOD PATH STATUS BODY-FILE"). `env` holds the studio's seam variables that
 * send every provider host there and trust the test CA; `requests()` lists "METHOD PATH" lines.
 */
export async function startFakes({ build, fakes = [], routes = [], timeScale }) {
  const dir = mkdtempSync(path.join(os.tmpdir(), "quorvane-fakes-"));
  const routesFile = path.join(dir, "routes.txt");
  writeFileSync(routesFile, routes.join("\n") + "\n");
  const portFile = path.join(dir, "port");
  const logFile = path.join(dir, "requests.log");
  const args = ["--pki", path.join(dir, "pki"), "--routes", routesFile, "--log", logFile, "--port-file", portFile];
  for (const fake of fakes) args.push("--with", fake);
  const child = startChild(path.join(build, "bin", "qv-fake-providers"), args, { stdio: ["ignore", "ignore", "inherit"] });
  const port = await waitUntil(() => {
    if (child.exitCode !== null) throw new Error(`qv-fake-providers exited ${child.exitCode}`);
    return existsSync(portFile) && readFileSync(portFile, "utf8").trim();
  }, "the fake providers to listen");
  const env = {
    QUORVANE_TEST_CONNECT_TO: `::127.0.0.1:${port}`,
    QUORVANE_TEST_CA_FILE: path.join(dir, "pki", "ca.pem"),
  };
  if (timeScale !== undefined) env.QUORVANE_TEST_TIME_SCALE = String(timeScale);
  return {
    dir,
    port: Number(port),
    env,
    /** Every request so far as "METHOD PATH" (the fake writes its whole log when asked). */
    requests() {
      execFileSync("curl", ["-s", "-o", "/dev/null", "--cacert", env.QUORVANE_TEST_CA_FILE, "--connect-to",
        env.QUORVANE_TEST_CONNECT_TO, "https://localhost/__fake/log"]);
      return readFileSync(logFile, "utf8").split("\n").filter((line) => line !== "" && !line.includes(" /__fake/log"));
    },
    stop() {
      stopChild(child);
      rmSync(dir, { recursive: true, force: true });
    },
  };
}
