// A small W3C WebDriver client: just what the journeys use, over Node's own fetch (loopback only).

/** The key under which W3C WebDriver names an element in requests and replies. */
const ELEMENT = "element-6066-11e4-a52e-4f735466cecf";

export class WebDriverError extends Error {
  constructor(command, status, value) {
    super(`${command}: ${value?.error ?? status}: ${value?.message ?? JSON.stringify(value)}`);
    this.value = value;
  }
}

export class Session {
  constructor(base, id) {
    this.base = base;
    this.id = id;
  }

  static async create(base, capabilities, timeoutMs = 30000) {
    const value = await request(base, "POST", "/session", { capabilities: { alwaysMatch: capabilities } }, timeoutMs);
    return new Session(base, value.sessionId);
  }

  command(method, path, body, timeoutMs = 30000) {
    return request(this.base, method, `/session/${this.id}${path}`, body, timeoutMs);
  }

  title() {
    return this.command("GET", "/title");
  }
  url() {
    return this.command("GET", "/url");
  }
  windowRect() {
    return this.command("GET", "/window/rect");
  }
  setWindowRect(rect) {
    return this.command("POST", "/window/rect", rect);
  }
  screenshot() {
    return this.command("GET", "/screenshot");
  }
  setTimeouts(timeouts) {
    return this.command("POST", "/timeouts", timeouts);
  }
  /** Runs `body` (a function body) in the page with `args`; returns its value. */
  execute(body, ...args) {
    return this.command("POST", "/execute/sync", { script: body, args });
  }
  /** Runs an async function body; the last argument is the callback that ends it. */
  executeAsync(body, ...args) {
    return this.command("POST", "/execute/async", { script: body, args });
  }
  /** The first element matching a CSS selector (`using` "css selector") or an XPath (`using` "xpath"). */
  async find(using, value) {
    return new Element(this, (await this.command("POST", "/element", { using, value }))[ELEMENT], { using, value, index: 0 });
  }
  /** Every element matching; an empty list when none does. */
  async findAll(using, value) {
    const found = await this.command("POST", "/elements", { using, value });
    return found.map((reference, index) => new Element(this, reference[ELEMENT], { using, value, index }));
  }
  findCss(selector) {
    return this.find("css selector", selector);
  }
  findXPath(path) {
    return this.find("xpath", path);
  }
  async delete() {
    await request(this.base, "DELETE", `/session/${this.id}`, undefined, 30000);
  }
}

/** One element of the page, as the driver names it, with the locator that found it. */
export class Element {
  constructor(session, id, locator) {
    this.session = session;
    this.id = id;
    this.locator = locator;
  }

  command(method, path, body) {
    return this.session.command(method, `/element/${this.id}${path}`, body);
  }
  /**
   * Clicks the element once it is in the middle of the window, as a person scrolls to what they
   * click: the driver's own scrolling leaves it at the window's edge, under the producer's sticky
   * header or the manual studio's return pill fixed in the bottom right corner.
   */
  async click() {
    return this.#fresh(async () => {
      await this.session.execute("arguments[0].scrollIntoView({ block: 'center', inline: 'nearest' });", this);
      return this.command("POST", "/click", {});
    });
  }
  /** Types the text as key presses into the element (after focusing it). */
  sendKeys(text) {
    return this.#fresh(() => this.command("POST", "/value", { text }));
  }
  clear() {
    return this.#fresh(() => this.command("POST", "/clear", {}));
  }
  /**
   * React may replace a node between finding it and acting on it (a list drawn again as its data
   * arrives): the action then goes to what the same locator finds now, which is what was meant.
   */
  async #fresh(action) {
    for (let attempt = 1; ; attempt += 1) {
      try {
        return await action();
      } catch (error) {
        if (!isStale(error) || this.locator === undefined || attempt === 5) throw error;
        await new Promise((resolve) => setTimeout(resolve, 100 * attempt));
        const found = await this.session.findAll(this.locator.using, this.locator.value);
        if (found.length <= this.locator.index) throw error;
        this.id = found[this.locator.index].id;
      }
    }
  }
  /** A DOM property such as value, checked, disabled or textContent. */
  property(name) {
    return this.command("GET", `/property/${encodeURIComponent(name)}`);
  }
  text() {
    return this.command("GET", "/text");
  }
  enabled() {
    return this.command("GET", "/enabled");
  }
  /** The element as a script argument of execute. */
  toJSON() {
    return { [ELEMENT]: this.id };
  }
}

const isStale = (error) => error instanceof WebDriverError && error.value?.error === "stale element reference";

async function request(base, method, path, body, timeoutMs) {
  const response = await fetch(base + path, {
    method,
    headers: body === undefined ? {} : { "Content-Type": "application/json; charset=utf-8" },
    body: body === undefined ? undefined : JSON.stringify(body),
    signal: AbortSignal.timeout(timeoutMs),
  });
  const text = await response.text();
  let parsed;
  try {
    parsed = JSON.parse(text);
  } catch {
    throw new WebDriverError(`${method} ${path}`, response.status, { message: text });
  }
  if (!response.ok) throw new WebDriverError(`${method} ${path}`, response.status, parsed.value);
  return parsed.value;
}

/** Resolves once the driver answers its status request. */
export async function waitForDriver(base, timeoutMs = 15000) {
  const deadline = Date.now() + timeoutMs;
  for (;;) {
    try {
      const response = await fetch(base + "/status", { signal: AbortSignal.timeout(1000) });
      if (response.ok) return;
    } catch {
      // not listening yet
    }
    if (Date.now() > deadline) throw new Error("WebKitWebDriver did not start");
    await new Promise((r) => setTimeout(r, 100));
  }
}
