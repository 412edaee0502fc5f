// The finished look in the real web view: computed styles of both shells at the window's usual
// and minimum sizes, the narrow layouts through a same-origin frame of the page (the browser
// preview, since a frame has no bridge), and screenshots of every page for review.
import { check, equal, saveScreenshot, startStudio, step, waitUntil } from "../harness.mjs";

export const name = "finished look";

const SIZES = [
  { width: 1440, height: 900 },
  { width: 960, height: 650 },
];

// Hex colours as the web view reports them.
const LIME = "rgb(201, 255, 54)";
const SAND_GROUND = "rgb(248, 241, 223)";
const SAND_BORDER = "rgb(216, 192, 138)";
const BROWN_ORANGE = "rgb(148, 80, 39)";

export async function run({ build, display }) {
  const studio = await startStudio({ build, display });
  try {
    const page = await studio.open();
    await atWindowSizes(studio, page);
    await narrowFrames(page);
    await page.close();
  } finally {
    await studio.stop();
  }
}

/** Computed style properties of the first element matching `selector` (in `frame` when given). */
function styleOf(page, selector, properties, { pseudo = null, frame = null } = {}) {
  return page.execute(
    `const [selector, properties, pseudo, frame] = arguments;
     const doc = frame === null ? document : document.querySelector(frame).contentDocument;
     const element = doc.querySelector(selector);
     if (element === null) return null;
     const style = doc.defaultView.getComputedStyle(element, pseudo);
     return Object.fromEntries(properties.map((name) => [name, style.getPropertyValue(name)]));`,
    selector,
    properties,
    pseudo,
    frame,
  );
}

function widthOf(page, selector) {
  return page.execute("const found = document.querySelector(arguments[0]); return found === null ? null : found.getBoundingClientRect().width;", selector);
}

function columnsOf(page, selector) {
  return page.execute(
    "const found = document.querySelector(arguments[0]); return found === null ? null : getComputedStyle(found).gridTemplateColumns.split(' ').length;",
    selector,
  );
}

async function heading(page, title) {
  await waitUntil(async () => (await page.textOf("h1")) === title, `the page "${title}"`);
}

async function resize(page, size) {
  await page.session.setWindowRect(size);
  await waitUntil(async () => {
    const inner = await page.execute("return [window.innerWidth, window.innerHeight];");
    return inner[0] === size.width && inner[1] === size.height;
  }, `an inner size of ${size.width} x ${size.height}`);
}

async function producerFrameChecks(page, size) {
  const sidebar = await widthOf(page, ".autopilot-sidebar");
  equal(sidebar, 250, `sidebar width at ${size.width}`);
  equal(await columnsOf(page, ".autopilot-shell"), 2, "shell columns");
  equal(await columnsOf(page, ".autopilot-grid"), 2, "page grid columns");
  const label = await styleOf(page, ".autopilot-sidebar nav button", ["font-size", "white-space"], {});
  equal(label, { "font-size": "13px", "white-space": "nowrap" }, "navigation labels");
  equal((await styleOf(page, ".autopilot-sidebar nav button", ["content"], { pseudo: "::before" }))?.content, "none", "no bullet");
}

async function atWindowSizes(studio, page) {
  await step("without a series the Series Bible entry is drawn at 35% opacity with the not-allowed cursor", async () => {
    const bible = await page.button("Series Bible");
    equal(await bible.enabled(), false, "disabled");
    equal(
      await page.execute(
        "const b = [...document.querySelectorAll('.autopilot-sidebar nav button')].find((x) => x.textContent === 'Series Bible'); const s = getComputedStyle(b); return [s.opacity, s.cursor];",
      ),
      ["0.35", "not-allowed"],
      "opacity and cursor",
    );
  });

  await step("the producer's sidebar is the dark 250 px column with the lime bar on the active entry", async () => {
    equal(await styleOf(page, ".autopilot-sidebar", ["background-color", "position"]), { "background-color": "rgb(17, 23, 19)", position: "sticky" }, "sidebar");
    equal(await styleOf(page, ".autopilot-sidebar nav button.active", ["background-color", "color", "box-shadow"]), {
      "background-color": "rgb(39, 49, 40)",
      color: "rgb(255, 255, 255)",
      "box-shadow": `${LIME} 3px 0px 0px 0px inset`,
    }, "active entry");
    equal((await styleOf(page, ".autopilot-main", ["background-color"]))["background-color"], "rgb(242, 244, 239)", "producer ground");
  });

  for (const size of SIZES) {
    await step(`at ${size.width} x ${size.height} the producer keeps its 250 px sidebar beside two-column grids`, async () => {
      await resize(page, size);
      await (await page.button("Library")).click();
      await heading(page, "Library");
      await producerFrameChecks(page, size);
      await saveScreenshot(studio, page, `library-${size.width}x${size.height}`);
    });
  }
  await resize(page, SIZES[0]);

  await step("a new series opens its Series Bible in two setting columns", async () => {
    await page.type("Series name", "Harbour Lights");
    await (await page.button("Create series →")).click();
    await heading(page, "Series Bible");
    equal(await columnsOf(page, ".bible-settings"), 2, "bible setting columns");
  });

  await step("the Episode Producer shows its estimate in the green cost preview and a 52 px produce button", async () => {
    await (await page.button("Episode Producer")).click();
    await heading(page, "Episode Producer");
    equal((await styleOf(page, ".cost-preview", ["background-color"]))["background-color"], "rgb(237, 246, 215)", "cost preview ground");
    check((await page.execute("return document.querySelector('.produce-button').getBoundingClientRect().height;")) >= 52, "produce button height");
    await page.type("What should this episode be about?", "A harbour pilot loses her voice the night the fog rolls in.");
    await (await page.button("Create episode →")).click();
    await page.waitXPath("//ol[contains(@class,'production-timeline')]", "the timeline");
    equal(await columnsOf(page, ".production-timeline"), 4, "timeline columns");
  });

  await step("a step that is running and rebuilding has the rebuilding ground and border and still its lime bar", async () => {
    // A step card carrying both classes, drawn by the window's own style sheet next to the timeline.
    await page.execute(
      `const probe = document.createElement("ol");
       probe.className = "production-timeline";
       probe.id = "qv-probe";
       probe.innerHTML = '<li class="production-step running rebuilding"><span>05</span><strong>assets</strong></li>' +
         '<li class="production-step complete retained"><span>✓</span><strong>planning</strong></li>' +
         '<li class="production-step running failed"><span>06</span><strong>voice</strong></li>';
       document.querySelector(".autopilot-page").append(probe);`,
    );
    try {
      const card = (n) => `#qv-probe li:nth-child(${n})`;
      equal(await styleOf(page, card(1), ["background-color", "border-top-color"]), { "background-color": SAND_GROUND, "border-top-color": SAND_BORDER }, "running + rebuilding");
      equal(await styleOf(page, card(1), ["background-color", "height", "bottom", "position"], { pseudo: "::after" }), {
        "background-color": LIME,
        height: "3px",
        bottom: "0px",
        position: "absolute",
      }, "the running bar");
      equal(await styleOf(page, card(2), ["background-color", "border-top-color"]), { "background-color": "rgb(243, 249, 230)", "border-top-color": "rgb(143, 191, 74)" }, "complete + retained");
      equal((await styleOf(page, `${card(2)} > span`, ["background-color"]))["background-color"], LIME, "the complete number stays lime");
      equal(await styleOf(page, card(3), ["background-color", "border-top-color"]), { "background-color": "rgb(255, 240, 237)", "border-top-color": "rgb(230, 169, 158)" }, "running + failed");
      const plain = await styleOf(page, ".production-timeline:not(#qv-probe) li.pending", ["background-color"]);
      equal(plain["background-color"], "rgb(255, 255, 255)", "a pending step keeps the plain look");
    } finally {
      await page.execute('document.getElementById("qv-probe")?.remove();');
    }
  });

  for (const size of SIZES) {
    await step(`screenshots of the series bible, episode producer, providers and settings at ${size.width} x ${size.height}`, async () => {
      await resize(page, size);
      for (const [title, file] of [
        ["Series Bible", "series-bible"],
        ["Episode Producer", "episode-producer"],
        ["Providers", "providers"],
        ["Settings", "settings"],
      ]) {
        await (await page.button(title)).click();
        await heading(page, title);
        await saveScreenshot(studio, page, `${file}-${size.width}x${size.height}`);
      }
    });
  }
  await resize(page, SIZES[0]);
  await studioAtWindowSizes(studio, page);
}

async function studioFrameChecks(page, size) {
  equal(await page.execute("return document.querySelector('.studio > aside').getBoundingClientRect().width;"), 220, `studio sidebar width at ${size.width}`);
  equal(await styleOf(page, ".studio > aside nav button", ["font-size"]), { "font-size": "13px" }, "room labels");
  equal((await styleOf(page, ".studio > aside nav button", ["content"], { pseudo: "::before" }))?.content, "none", "no bullet");
  equal((await styleOf(page, ".projectmini", ["display"])).display, "grid", "project card shown");
}

async function studioAtWindowSizes(studio, page) {
  await step("the manual studio opens in its cream-paper shell with the lime active room", async () => {
    await (await page.button("Manual Studio")).click();
    await page.waitXPath("//div[contains(@class,'studio')]/aside", "the manual studio");
    equal(await styleOf(page, ".studio > aside nav button.active", ["background-color", "color"]), { "background-color": LIME, color: "rgb(23, 24, 17)" }, "active room");
    await (await page.css("#project-name")).sendKeys("Lamp Keeper");
    await (await page.button("Create project →")).click();
    await waitUntil(async () => (await page.textOf(".projectmini strong")) === "Lamp Keeper", "the new project");
  });

  for (const size of SIZES) {
    await step(`at ${size.width} x ${size.height} the studio keeps its 220 px sidebar with labels; screenshots of Projects, Script and Export`, async () => {
      await resize(page, size);
      await studioFrameChecks(page, size);
      for (const [room, file] of [
        ["Projects", "studio-projects"],
        ["Script", "studio-script"],
        ["Export", "studio-export"],
      ]) {
        await (await page.button(room)).click();
        await heading(page, room);
        await saveScreenshot(studio, page, `${file}-${size.width}x${size.height}`);
      }
    });
  }
  await resize(page, SIZES[0]);

  await step("an unsaved edit turns the save state brown-orange (#945027)", async () => {
    await (await page.button("Script")).click();
    await heading(page, "Script");
    const editor = await page.css(".editor textarea");
    await editor.sendKeys(" The lamp flickers.");
    await waitUntil(async () => (await page.execute("return document.querySelector('.save-dot').className;")) === "save-dot dirty", "the dirty save state");
    equal((await styleOf(page, ".save-dot.dirty", ["color"])).color, BROWN_ORANGE, "dirty colour");
    await (await page.button("Save project")).click();
    await waitUntil(async () => (await page.execute("return document.querySelector('.save-dot').className;")) === "save-dot", "the saved state");
  });

  await step("the way back is a lime pill fixed in the bottom right corner", async () => {
    equal(await styleOf(page, ".manual-return", ["position", "background-color", "bottom", "right"]), {
      position: "fixed",
      "background-color": LIME,
      bottom: "18px",
      right: "18px",
    }, "return button");
    await (await page.button("← Return to automatic producer")).click();
    await heading(page, "Library");
  });
}

/** Opens a same-origin frame of the page `width` px wide and waits for the producer shell in it. */
async function openFrame(page, width) {
  await page.execute(
    `document.getElementById("qv-frame")?.remove();
     const frame = document.createElement("iframe");
     frame.id = "qv-frame";
     frame.src = "/index.html";
     frame.style.cssText = "position:fixed;top:0;left:0;z-index:1000;border:0;background:#fff;height:640px;width:" + arguments[0] + "px";
     document.body.append(frame);`,
    width,
  );
  await waitUntil(
    () => page.execute("const d = document.getElementById('qv-frame').contentDocument; return d !== null && d.querySelector('.autopilot-shell') !== null;"),
    `the page in a ${width} px frame`,
  );
  equal(await page.execute("return document.getElementById('qv-frame').contentWindow.innerWidth;"), width, "frame width");
}

async function narrowFrames(page) {
  const frame = "#qv-frame";

  await step("in a 940 px frame the producer's navigation is one sideways-scrolling row with full labels and no bullets", async () => {
    await openFrame(page, 940);
    equal(await styleOf(page, ".autopilot-sidebar nav", ["flex-direction", "overflow-x"], { frame }), { "flex-direction": "row", "overflow-x": "auto" }, "navigation row");
    equal(await styleOf(page, ".autopilot-sidebar nav button", ["font-size", "white-space"], { frame }), { "font-size": "13px", "white-space": "nowrap" }, "labels");
    equal((await styleOf(page, ".autopilot-sidebar nav button", ["content"], { pseudo: "::before", frame }))?.content, "none", "no bullet");
    equal((await styleOf(page, ".autopilot-active", ["display"], { frame })).display, "none", "active series box hidden");
    equal(
      await page.execute("return getComputedStyle(document.querySelector('#qv-frame').contentDocument.querySelector('.autopilot-shell')).gridTemplateColumns.split(' ').length;"),
      1,
      "one column",
    );
  });

  await step("in a 590 px frame the producer's header stacks and the navigation keeps its labels", async () => {
    await openFrame(page, 590);
    equal((await styleOf(page, ".autopilot-header", ["display"], { frame })).display, "grid", "header stacks");
    equal((await styleOf(page, ".autopilot-sidebar nav button", ["font-size"], { frame }))["font-size"], "13px", "labels");
    equal((await styleOf(page, ".autopilot-sidebar nav button", ["content"], { pseudo: "::before", frame }))?.content, "none", "no bullet");
  });

  await step("in a 940 px frame the manual studio still shows its room labels", async () => {
    await openFrame(page, 940);
    await openStudioInFrame(page);
    equal((await styleOf(page, ".studio > aside nav button", ["font-size"], { frame }))["font-size"], "13px", "labels");
    equal((await styleOf(page, ".studio > aside nav button", ["content"], { pseudo: "::before", frame }))?.content, "none", "no bullet");
  });

  await step("in an 890 px frame the manual studio's navigation shows bullets only in a 75 px sidebar", async () => {
    await openFrame(page, 890);
    await openStudioInFrame(page);
    equal((await styleOf(page, ".studio > aside nav button", ["font-size"], { frame }))["font-size"], "0px", "labels hidden");
    equal((await styleOf(page, ".studio > aside nav button", ["content"], { pseudo: "::before", frame }))?.content, '"•"', "bullet");
    equal((await styleOf(page, ".projectmini", ["display"], { frame })).display, "none", "project card hidden");
    equal(await page.execute("return document.querySelector('#qv-frame').contentDocument.querySelector('.studio > aside').getBoundingClientRect().width;"), 75, "sidebar width");
    check((await styleOf(page, ".save-dot", ["display"], { frame })).display !== "none", "save state still shown");
  });

  await step("in a 610 px frame the manual studio hides its save state", async () => {
    await openFrame(page, 610);
    await openStudioInFrame(page);
    equal((await styleOf(page, ".save-dot", ["display"], { frame })).display, "none", "save state hidden");
  });

  await page.execute('document.getElementById("qv-frame")?.remove();');
}

/** Switches the framed page (the browser preview) to the manual studio. */
async function openStudioInFrame(page) {
  await page.execute(
    "const doc = document.querySelector('#qv-frame').contentDocument; [...doc.querySelectorAll('.autopilot-sidebar nav button')].find((b) => b.textContent === 'Manual Studio').click();",
  );
  await waitUntil(() => page.execute("return document.querySelector('#qv-frame').contentDocument.querySelector('.studio > aside') !== null;"), "the studio in the frame");
}
