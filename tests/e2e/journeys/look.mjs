// The finished look in the real web view: computed styles of both shells at the window's usual
// and minimum sizes, every page and room fitting the minimum window, the narrow layouts through a
// same-origin frame of the page (the browser preview, since a frame has no bridge), and
// screenshots of every page and room for review.
import { writeFileSync } from "node:fs";
import path from "node:path";
import { check, equal, saveScreenshot, startStudio, step, waitUntil } from "../harness.mjs";

export const name = "finished look";

const SIZES = [
  { width: 1440, height: 900 },
  { width: 960, height: 650 },
];
const MINIMUM = SIZES[1];
const isMinimum = (size) => size.width === MINIMUM.width && size.height === MINIMUM.height;

// A scene image whose name is longer than the Export rail is wide.
const SCENE = "harbour-lights-opening-establishing-shot-at-dusk-01.png";

// Hex colours as the web view reports them.
const LIME = "rgb(201, 255, 54)";
const SAND_GROUND = "rgb(248, 241, 223)";
const SAND_BORDER = "rgb(216, 192, 138)";
const BROWN_ORANGE = "rgb(148, 80, 39)";

export async function run({ build, display }) {
  const studio = await startStudio({
    build,
    display,
    // The Export room's "+ Add scene images…" picks one scene image.
    dialogReplies: (workDir) => {
      const scene = path.join(workDir, SCENE);
      writeFileSync(scene, "");
      return `accept:${scene}`;
    },
  });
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

/**
 * The page does not scroll sideways (the document is exactly as wide as the window shows) and
 * every control on it lies across the window's width.
 */
async function noSidewaysScroll(page, where) {
  const [scrollWidth, clientWidth] = await page.execute("const d = document.documentElement; return [d.scrollWidth, d.clientWidth];");
  equal(scrollWidth, clientWidth, `${where}: the document's scrollWidth against its clientWidth`);
  const outside = await page.execute(
    `const width = document.documentElement.clientWidth;
     return [...document.querySelectorAll("button, input, select, textarea, label")]
       .map((control) => [control, control.getBoundingClientRect()])
       .filter(([, r]) => r.width > 0 && (r.left + scrollX < -0.5 || r.right + scrollX > width + 0.5))
       .map(([control]) => (control.getAttribute("aria-label") ?? control.textContent).trim().slice(0, 40));`,
  );
  equal(outside, [], `${where}: controls beyond the window's width`);
}

/** Scrolled to as a person scrolls, the element's whole box is inside the window and its centre reaches it. */
async function wholeInside(page, element, what) {
  const box = await page.execute(
    `const element = arguments[0];
     element.scrollIntoView({ block: "center", inline: "nearest" });
     const r = element.getBoundingClientRect();
     const d = document.documentElement;
     const hit = document.elementFromPoint((r.left + r.right) / 2, (r.top + r.bottom) / 2);
     return { left: r.left + scrollX, right: r.right + scrollX, top: r.top, bottom: r.bottom,
              width: d.clientWidth, height: d.clientHeight, reached: hit !== null && element.contains(hit) };`,
    element,
  );
  check(
    box.left >= 0 && box.right <= box.width && box.top >= 0 && box.bottom <= box.height,
    `${what} spans ${box.left}..${box.right} x ${box.top}..${box.bottom}, outside the ${box.width} x ${box.height} window`,
  );
  check(box.reached, `${what} is covered at its centre`);
}

/**
 * Pairs of texts drawn run together: for each element matching `selector`, its visible text
 * (innerText, as laid out) must hold a blank or line break between each child's text and the next.
 */
function runTogether(page, selector) {
  return page.execute(
    `const found = [];
     for (const element of document.querySelectorAll(arguments[0])) {
       const text = element.innerText;
       const parts = [...element.children].map((child) => child.innerText.trim()).filter((part) => part !== "");
       let from = 0;
       for (let i = 0; i + 1 < parts.length; i += 1) {
         const at = text.indexOf(parts[i], from);
         const end = at + parts[i].length;
         const next = text.indexOf(parts[i + 1], end);
         if (at < 0 || next < 0 || !/\\s/.test(text.slice(end, next))) found.push(text.replace(/\\s+/g, " "));
         from = end;
       }
     }
     return found;`,
    selector,
  );
}

async function apart(page, selector, what) {
  const count = await page.execute("return document.querySelectorAll(arguments[0]).length;", selector);
  check(count > 0, `no ${what} (${selector}) on the page`);
  equal(await runTogether(page, selector), [], `${what} drawn run together`);
}

/** Check boxes drawn beside their label text, on its line, not above it. */
function boxesAboveLabels(page, selector) {
  return page.execute(
    `const found = [];
     for (const box of document.querySelectorAll(arguments[0])) {
       const label = box.closest("label");
       const words = [...label.childNodes].find((node) => node.nodeType === Node.TEXT_NODE && node.textContent.trim() !== "");
       const range = document.createRange();
       range.selectNodeContents(words);
       const text = range.getClientRects()[0];
       const b = box.getBoundingClientRect();
       if (!(text.left >= b.right && text.top < b.bottom && text.bottom > b.top)) found.push(label.textContent.trim());
     }
     return found;`,
    selector,
  );
}

/** Every studio room's button can be scrolled into view inside the sidebar, and a click there reaches it. */
async function everyRoomReachable(page) {
  const outOfReach = await page.execute(
    `const aside = document.querySelector(".studio > aside");
     const found = [];
     for (const button of aside.querySelectorAll("nav button")) {
       button.scrollIntoView({ block: "nearest" });
       const side = aside.getBoundingClientRect();
       const r = button.getBoundingClientRect();
       const hit = document.elementFromPoint((r.left + r.right) / 2, (r.top + r.bottom) / 2);
       const inside = r.top >= Math.max(side.top, 0) && r.bottom <= Math.min(side.bottom, window.innerHeight) && r.left >= side.left && r.right <= side.right;
       if (!inside || hit !== button) found.push(button.textContent);
     }
     aside.scrollTop = 0;
     window.scrollTo(0, 0);
     return found;`,
  );
  equal(outOfReach, [], "room buttons that cannot be brought into the sidebar");
}

/**
 * The Export room's render button and its status notice, at the top and at the end of the page:
 * where they show, a click at the button's centre reaches it, and at the end neither lies under
 * the return pill.
 */
async function renderButtonUncovered(page) {
  const seen = await page.execute(
    `const button = document.querySelector(".render-rail .render-button");
     const notice = document.querySelector(".render-rail [role=status]");
     const pill = document.querySelector(".manual-return").getBoundingClientRect();
     const overlaps = (r) => r.left < pill.right && r.right > pill.left && r.top < pill.bottom && r.bottom > pill.top;
     const look = () => {
       const r = button.getBoundingClientRect();
       if (r.top < 0 || r.bottom > window.innerHeight) return "out of view";
       const hit = document.elementFromPoint((r.left + r.right) / 2, (r.top + r.bottom) / 2);
       return hit === button ? "button" : hit === null ? "nothing" : hit.className || hit.tagName;
     };
     window.scrollTo(0, 0);
     const top = look();
     window.scrollTo(0, document.documentElement.scrollHeight);
     const end = look();
     const under = [[button, "the render button"], [notice, "its notice"]].filter(([part]) => overlaps(part.getBoundingClientRect())).map(([, name]) => name);
     window.scrollTo(0, 0);
     return { top, end, under };`,
  );
  check(seen.end === "button" && (seen.top === "button" || seen.top === "out of view"), `a click at the render button's centre reaches ${JSON.stringify(seen)}`);
  equal(seen.under, [], "under the return pill at the end of the page");
}

/** Text that its own box cuts off (wider than the box shows, without an ellipsis and a title carrying it whole). */
function clippedTexts(page, selector) {
  return page.execute(
    `const found = [];
     for (const element of document.querySelectorAll(arguments[0])) {
       if (element.scrollWidth <= element.clientWidth + 1) continue;
       const style = getComputedStyle(element);
       const titled = style.textOverflow === "ellipsis" && (element.title === element.textContent || element.closest("[title]")?.title === element.textContent);
       if (!titled) found.push(element.textContent);
     }
     return found;`,
    selector,
  );
}

/** Choices too narrow for the option they show (the text plus room for the arrow). */
function narrowChoices(page, selector) {
  return page.execute(
    `const found = [];
     const context = document.createElement("canvas").getContext("2d");
     for (const select of document.querySelectorAll(arguments[0])) {
       const style = getComputedStyle(select);
       context.font = style.font;
       const option = select.options[select.selectedIndex]?.text ?? "";
       const room = select.clientWidth - parseFloat(style.paddingLeft) - parseFloat(style.paddingRight) - 16;
       if (context.measureText(option).width > room) found.push(option);
     }
     return found;`,
    selector,
  );
}

/** The stick figure sits in the middle of its drawing, each of its lines centred. */
async function figureCentred(page) {
  const [offset, align] = await page.execute(
    `const drawing = document.querySelector(".drawing").getBoundingClientRect();
     const person = document.querySelector(".person");
     const box = person.getBoundingClientRect();
     return [Math.abs((box.left + box.right) / 2 - (drawing.left + drawing.right) / 2), getComputedStyle(person).textAlign];`,
  );
  check(offset <= 2, `the stick figure is ${offset} px off the drawing's centre`);
  equal(align, "center", "the stick figure's lines");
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
      if (isMinimum(size)) {
        await noSidewaysScroll(page, "Library");
        await wholeInside(page, await page.button("Import season outline…"), "Import season outline…");
      }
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

  await step("at 960 x 650 the new-episode card fits the window with its estimate and \"Create episode →\"", async () => {
    await (await page.button("Episode Producer")).click();
    await heading(page, "Episode Producer");
    await saveScreenshot(studio, page, `episode-create-${SIZES[0].width}x${SIZES[0].height}`);
    await resize(page, MINIMUM);
    try {
      await noSidewaysScroll(page, "the new-episode card");
      await wholeInside(page, await page.css(".cost-preview"), "the estimate");
      await wholeInside(page, await page.button("Create episode →"), "Create episode →");
      await saveScreenshot(studio, page, `episode-create-${MINIMUM.width}x${MINIMUM.height}`);
    } finally {
      await resize(page, SIZES[0]);
    }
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
    await resize(page, size);
    for (const [title, file] of [
      ["Series Bible", "series-bible"],
      ["Episode Producer", "episode-producer"],
      ["Providers", "providers"],
      ["Settings", "settings"],
    ]) {
      const what = isMinimum(size) ? `at ${size.width} x ${size.height} the ${title} page fits the window` : `a screenshot of the ${title} page at ${size.width} x ${size.height}`;
      await step(what, async () => {
        await (await page.button(title)).click();
        await heading(page, title);
        if (isMinimum(size)) await producerPageFits(page, title);
        await saveScreenshot(studio, page, `${file}-${size.width}x${size.height}`);
        for (const [part, name] of SECOND_LOOKS[title] ?? []) await screenshotOf(studio, page, part, `${name}-${size.width}x${size.height}`);
      });
    }
  }
  await resize(page, SIZES[0]);
  await studioAtWindowSizes(studio, page);
}

/** A second screenshot with the part named by `selector` in the middle of the window (the end of the page for "end"). */
async function screenshotOf(studio, page, selector, name) {
  if (!process.env.QV_E2E_SCREENSHOT_DIR) return;
  await page.execute(
    `const selector = arguments[0];
     if (selector === "end") window.scrollTo(0, document.documentElement.scrollHeight);
     else document.querySelector(selector).scrollIntoView({ block: "center" });`,
    selector,
  );
  await saveScreenshot(studio, page, name);
  await page.execute("window.scrollTo(0, 0);");
}

// Parts below the fold that the screenshots show as well, by page or room.
const SECOND_LOOKS = {
  "Episode Producer": [[".production-timeline", "episode-producer-timeline"]],
  Providers: [[".cloud-render-settings", "providers-runpod"]],
  "Story Director": [[".director-approval", "studio-story-director-approval"]],
  Export: [
    [".scene-list", "studio-export-scenes"],
    ["end", "studio-export-end"],
  ],
};

/** What must fit on each producer page at the minimum window size. */
async function producerPageFits(page, title) {
  const checks = [() => noSidewaysScroll(page, title)];
  const inside = (label) => async () => wholeInside(page, await page.button(label), label);
  switch (title) {
    case "Series Bible":
      checks.push(inside("Save series bible"), inside("Add character"));
      break;
    case "Episode Producer":
      checks.push(
        inside("Start automatic production"),
        async () => wholeInside(page, await page.css(".auto-advance-toggle"), "Continue automatically"),
        inside("Import locked screenplay…"),
      );
      break;
    case "Providers":
      checks.push(
        inside("Check configuration"),
        async () => {
          // Each RunPod note sits under its own control, in that control's column.
          const misplaced = await page.execute(
            `return [...document.querySelectorAll(".cloud-render-settings small")].filter((note) => {
               const control = note.previousElementSibling;
               if (control === null) return true;
               const n = note.getBoundingClientRect();
               const c = control.getBoundingClientRect();
               return !(n.top >= c.bottom - 1 && Math.abs(n.left - c.left) <= 1);
             }).map((note) => note.textContent.trim().slice(0, 40));`,
          );
          equal(misplaced, [], "RunPod notes not under their control");
        },
        async () => equal(await boxesAboveLabels(page, ".cloud-render-settings input[type=checkbox]"), [], "RunPod check boxes not beside their labels"),
      );
      break;
    default:
      break;
  }
  await allOf(checks);
}

async function studioFrameChecks(page, size) {
  equal(await page.execute("return document.querySelector('.studio > aside').getBoundingClientRect().width;"), 220, `studio sidebar width at ${size.width}`);
  equal(await styleOf(page, ".studio > aside nav button", ["font-size"]), { "font-size": "13px" }, "room labels");
  equal((await styleOf(page, ".studio > aside nav button", ["content"], { pseudo: "::before" }))?.content, "none", "no bullet");
  equal((await styleOf(page, ".projectmini", ["display"])).display, "grid", "project card shown");
}

/**
 * Draws `html` into the element matching `where` with the window's own style sheet, runs `body`
 * (a function body that sees the drawn element as `probe`), removes it again and returns the answer.
 */
function probe(page, where, html, body) {
  return page.execute(
    `const holder = document.createElement("div");
     holder.innerHTML = arguments[1];
     const probe = holder.firstElementChild;
     document.querySelector(arguments[0]).append(probe);
     try {
       return (() => { ${body} })();
     } finally {
       probe.remove();
     }`,
    where,
    html,
  );
}

/** Runs every check, so a page shows all it gets wrong at once; fails with their messages together. */
async function allOf(checks) {
  const failed = [];
  for (const one of checks) {
    try {
      await one();
    } catch (error) {
      failed.push(error?.message ?? String(error));
    }
  }
  check(failed.length === 0, failed.join("; "));
}

/** What each studio room must show fitting and apart: every room at the minimum size, the looks at both. */
async function roomChecks(page, room, size) {
  const checks = [];
  if (isMinimum(size)) {
    checks.push(
      () => noSidewaysScroll(page, room),
      async () => equal(await clippedTexts(page, ".stagebar li"), [], "stage bar labels cut off"),
    );
  }
  switch (room) {
    case "Dashboard":
    case "Help":
      checks.push(() => figureCentred(page));
      break;
    case "Script":
      checks.push(
        async () => {
          const title = await styleOf(page, ".editor article input[type=text]", ["font-size", "font-weight"]);
          check(title["font-size"] === "18px" && Number(title["font-weight"]) >= 700, `the section title field is drawn ${JSON.stringify(title)}`);
        },
        () => apart(page, ".editor article footer", "the section footers"),
      );
      break;
    case "Story Director":
      checks.push(
        async () => {
          const consent = await styleOf(page, ".director-approval strong", ["font-size", "text-transform"]);
          check(parseFloat(consent["font-size"]) >= 13 && consent["text-transform"] === "none", `the approval sentence is drawn ${JSON.stringify(consent)}`);
          equal((await styleOf(page, ".director-approval small", ["text-transform"]))["text-transform"], "none", "the approval's note");
        },
        () => apart(page, ".director-approval > span", "the approval and its note"),
        () => apart(page, ".director-badge", "the model badge"),
        () => apart(page, ".director-principles li", "the principles"),
        async () => {
          if (isMinimum(size)) equal(await narrowChoices(page, ".director-fields select"), [], "the model choice cut off");
        },
        async () => {
          // A reviewed plan, in the markup the room draws it with: summary tiles and scene rows, not default lists.
          const review = await probe(
            page,
            ".director-studio",
            `<section class="director-result"><dl class="director-summary"><div><dt>AUDIENCE</dt><dd>Curious adults</dd></div><div><dt>RUNTIME</dt><dd>60 sec</dd></div></dl>
             <ol class="director-scenes"><li><span class="scene-number">01</span><div><div class="scene-title-row"><strong>The fog</strong><span>8s · push in</span></div>
             <p class="scene-narration">“The lamp went out.”</p></div></li></ol></section>`,
            `const dd = probe.querySelector(".director-summary dd");
             const row = probe.querySelector(".director-scenes > li");
             return { ddMargin: getComputedStyle(dd).marginLeft, tile: probe.querySelector(".director-summary > div").innerText.includes("\\n"),
                      row: getComputedStyle(row).display, number: getComputedStyle(row).gridTemplateColumns.split(" ")[0], listStyle: getComputedStyle(row).listStyleType };`,
          );
          equal(review, { ddMargin: "0px", tile: true, row: "grid", number: "34px", listStyle: "none" }, "the review's summary and scene rows");
        },
      );
      break;
    case "Generate":
      checks.push(() => apart(page, ".spend-panel .approval-box > span", "the acknowledgement and its amount"));
      checks.push(async () => equal(await boxesAboveLabels(page, ".overwrite-line > input[type=checkbox]"), [], "check boxes not beside their labels"));
      checks.push(async () => {
        const details = await probe(
          page,
          ".generate-studio",
          `<section class="generation-result"><img alt=""><div><span class="tag">SAVED PNG</span><h3>1536 × 1024 scene ready</h3>
           <dl><dt>Provider</dt><dd>openai</dd><dt>Model</dt><dd>gpt-image-2</dd></dl></div></section>`,
          `const dl = probe.querySelector("dl");
           return { dl: getComputedStyle(dl).display, ddMargin: getComputedStyle(dl.querySelector("dd")).marginLeft };`,
        );
        equal(details, { dl: "grid", ddMargin: "0px" }, "the result's details");
      });
      break;
    case "Quality":
      if (isMinimum(size)) {
        checks.push(async () => {
          const spilled = await page.execute(
            `const main = document.querySelector(".quality-main").getBoundingClientRect();
             return [...document.querySelectorAll(".quality-main .panel > *")].filter((part) => part.scrollWidth > part.clientWidth + 1 || part.getBoundingClientRect().right > main.right + 1).map((part) => part.className || part.tagName);`,
          );
          equal(spilled, [], "Quality parts wider than their column");
        });
      }
      break;
    case "Export":
      checks.push(
        () => renderButtonUncovered(page),
        async () => {
          if (isMinimum(size)) await wholeInside(page, await page.css(".render-rail .render-button"), "the render button");
        },
        () => apart(page, ".gate-list li", "the rail's summary rows"),
        () => apart(page, ".local-render-box > div", "the price heading"),
        async () => equal(await boxesAboveLabels(page, ".render-rail label > input[type=checkbox]"), [], "check boxes not beside their labels"),
        async () => equal(await clippedTexts(page, ".scene-list strong, .scene-list small"), [], "scene file names and paths cut off"),
        async () => equal(await narrowChoices(page, ".scene-list select"), [], "camera choices cut off"),
      );
      break;
    case "Providers":
      checks.push(async () => {
        // "Remove key" shows only with a stored key: a button of its class, drawn by the room's own style sheet.
        const danger = await probe(
          page,
          ".provider-card",
          `<button type="button" class="danger-button">Remove key</button>`,
          "const style = getComputedStyle(probe); return [style.backgroundColor, style.color];",
        );
        equal(danger, ["rgb(255, 224, 215)", "rgb(125, 45, 22)"], "the danger button's ground and text");
      });
      break;
    default:
      break;
  }
  await allOf(checks);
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

  await step("the Export room takes a scene image with a long name", async () => {
    await (await page.button("Export")).click();
    await heading(page, "Export");
    await (await page.button("+ Add scene images…")).click();
    await page.waitText(SCENE);
  });

  const rooms = await page.execute("return [...document.querySelectorAll('.studio > aside nav button')].map((button) => button.textContent);");
  for (const size of SIZES) {
    await step(`at ${size.width} x ${size.height} the studio keeps its 220 px sidebar with labels`, async () => {
      await resize(page, size);
      await studioFrameChecks(page, size);
      if (isMinimum(size)) await everyRoomReachable(page);
    });
    for (const room of rooms) {
      const what = isMinimum(size) ? `at ${size.width} x ${size.height} the ${room} room fits the window` : `a screenshot of the ${room} room at ${size.width} x ${size.height}`;
      await step(what, async () => {
        await (await page.button(room)).click();
        await heading(page, room);
        await roomChecks(page, room, size);
        await saveScreenshot(studio, page, `studio-${room.toLowerCase().replaceAll(" ", "-")}-${size.width}x${size.height}`);
        const more = room !== "Providers" ? (SECOND_LOOKS[room] ?? []) : [];
        for (const [part, name] of more) await screenshotOf(studio, page, part, `${name}-${size.width}x${size.height}`);
      });
    }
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

  await step("a saved project's row in Projects shows its name, when it was saved and \"Open →\" apart", async () => {
    await (await page.button("Projects")).click();
    await heading(page, "Projects");
    await page.waitXPath("//section[contains(@class,'saved-projects')]//button", "the saved project");
    await apart(page, ".saved-projects button", "the saved project's row");
    await saveScreenshot(studio, page, `studio-projects-saved-${SIZES[0].width}x${SIZES[0].height}`);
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
