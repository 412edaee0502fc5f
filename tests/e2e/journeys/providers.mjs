// The owner connects production once: OpenAI and Runware keys in the keyring (never in the page),
// the machine's RunPod key imported, the YouTube client and channel, the checklist on Settings, and
// cloud-render preferences that survive a restart and reach the Episode Producer.
import { spawnSync } from "node:child_process";
import { mkdirSync, writeFileSync } from "node:fs";
import path from "node:path";
import { check, equal, startStudio, step, waitUntil } from "../harness.mjs";
import { playGoogleConsent } from "../google-browser.mjs";

export const name = "providers and settings";

const OPENAI_KEY = "sk-e2e-0123456789abcdefghijklmnop";
const RUNWARE_KEY = "rw-e2e-0123456789abcdef";
const RUNPOD_KEY = "rpa_E2E0123456789ABCDEFGHIJ";
const NOTICE = ".autopilot-hero p";

/** The keyring's secret of an account, or null when there is none. */
function keyringSecret(account) {
  const lookup = spawnSync("secret-tool", ["lookup", "service", "com.quorvane.studio", "account", account], { encoding: "utf8" });
  return lookup.status === 0 ? lookup.stdout : null;
}

async function heading(page, title) {
  await waitUntil(async () => (await page.textOf("h1")) === title, `the page "${title}"`);
}

async function goTo(page, title) {
  await (await page.button(title)).click();
  await heading(page, title);
}

/** Nothing the page holds (document, fields, storage) contains `secret`. */
async function pageHolds(page, secret) {
  return page.execute(
    `const secret = arguments[0];
     const fields = [...document.querySelectorAll("input, textarea")].map((field) => field.value).join("\\n");
     const storage = Object.keys(localStorage).map((key) => key + "=" + localStorage.getItem(key)).join("\\n");
     return document.documentElement.outerHTML.includes(secret) || fields.includes(secret) || storage.includes(secret);`,
    secret,
  );
}

export async function run({ build, display }) {
  const google = await playGoogleConsent.start(build);
  const studio = await startStudio({
    build,
    display,
    env: (workDir) => {
      // The machine's canonical RunPod credential file.
      mkdirSync(path.join(workDir, "config", "quorvane"), { recursive: true });
      writeFileSync(path.join(workDir, "config", "quorvane", "runpod.env"), `# cloud\nRUNPOD_API_KEY=${RUNPOD_KEY}\n`);
      return google.studioEnv(workDir);
    },
    dialogReplies: (workDir) => {
      const desktop = path.join(workDir, "desktop-client.json");
      const web = path.join(workDir, "web-client.json");
      writeFileSync(desktop, JSON.stringify({ installed: { client_id: "1234-e2e.apps.googleusercontent.com", client_secret: "GOCSPX-e2e-secret" } }));
      writeFileSync(web, JSON.stringify({ web: { client_id: "5678-e2e.apps.googleusercontent.com", client_secret: "GOCSPX-web-secret" } }));
      return `accept:${web};accept:${desktop}`;
    },
  });
  try {
    const page = await studio.open();
    await keysAndClients(page, google);
    await page.close();
    const again = await studio.open();
    await preferencesAfterRestart(again);
    await again.close();
  } finally {
    await studio.stop();
    google.stop();
  }
}

async function keysAndClients(page, google) {
  await goTo(page, "Providers");

  await step("an OpenAI key is saved to the keyring, trimmed, and nowhere in the page", async () => {
    await page.type("OpenAI API key", `  ${OPENAI_KEY}  `);
    await (await page.button("Save key securely")).click();
    await page.waitText("● Key saved");
    await page.waitText("OpenAI API key is saved in the credential vault.");
    equal(keyringSecret("provider:openai"), OPENAI_KEY, "keyring entry");
    equal(await pageHolds(page, OPENAI_KEY), false, "the key in the page");
  });

  await step('"Remove key" shows No key saved and the keyring entry is gone', async () => {
    await (await page.button("Remove key")).click();
    await page.waitText("No key saved");
    equal(keyringSecret("provider:openai"), null, "keyring entry after removal");
  });

  await step("a Runware key is saved securely and the card reads Connected", async () => {
    await (await page.css("input[placeholder='Runware API key']")).sendKeys(RUNWARE_KEY);
    await (await page.button("Save key")).click();
    await page.waitText("Runware key saved securely.");
    await page.waitXPath("//section[.//h3[normalize-space()='Runware']]//strong[normalize-space()='Connected']", "Runware connected");
    equal(keyringSecret("provider:runware"), RUNWARE_KEY, "keyring entry");
    equal(await pageHolds(page, RUNWARE_KEY), false, "the key in the page");
  });

  await step("the machine's runpod.env key is imported into the keyring", async () => {
    await (await page.button("Import configured key")).click();
    await page.waitText("Imported this machine's canonical Runpod key into the credential vault.");
    await page.waitText("API key saved");
    equal(keyringSecret("provider:runpod:api-key"), RUNPOD_KEY, "keyring entry");
  });

  await step("a web-application client file is refused; the Desktop-app client file is imported", async () => {
    await (await page.button("3. Import downloaded JSON…")).click();
    await page.waitText("Choose OAuth credentials created as a Desktop app");
    await (await page.button("3. Import downloaded JSON…")).click();
    await page.waitText("YouTube Desktop OAuth client imported into the credential vault.");
    await page.waitXPath("//section[.//h3[normalize-space()='YouTube OAuth']]//strong[normalize-space()='Client saved']", "Client saved");
  });

  await step("the owner channel is authorised through Google's consent in the browser", async () => {
    await (await page.button("Authorize owner channel in Google ↗")).click();
    await google.consent();
    await page.waitText(`YouTube channel ${google.channelTitle} authorized. Tokens are stored only in the credential vault.`, 30000);
    await page.waitText("Channel authorized");
    await page.waitXPath(`//div[contains(@class,'youtube-authorization-panel')]//strong[normalize-space()='${google.channelTitle}']`, "the channel");
    check(keyringSecret("provider:youtube:tokens") !== null, "tokens in the keyring");
  });

  await step("Settings shows the keys and the channel ready, no destination yet, and FFmpeg detected", async () => {
    // The OpenAI key was removed above: save it again for the checklist.
    await page.type("OpenAI API key", OPENAI_KEY);
    await (await page.button("Save key securely")).click();
    await page.waitText("● Key saved");
    await goTo(page, "Settings");
    const row = (label) => `//ul[contains(@class,'owner-checklist-items')]/li[.//strong[normalize-space()='${label}']]`;
    for (const label of ["OpenAI generation key", "Runware media key", "YouTube owner channel authorization"]) {
      await page.waitXPath(`${row(label)}[contains(@class,'ready')]//p[normalize-space()='Ready']`, `${label} ready`);
    }
    await page.waitXPath(`${row("YouTube destination")}[contains(@class,'needed')]/span[normalize-space()='!']`, "destination needed");
    await page.waitXPath(`${row("Local rendering engine")}[contains(@class,'ready')]//p[normalize-space()='FFmpeg detected']`, "FFmpeg detected");
  });

  await step('"Disconnect channel" removes the tokens and leaves the client saved', async () => {
    await goTo(page, "Providers");
    await (await page.button("Disconnect channel")).click();
    await page.waitText("YouTube tokens removed. Google account access can also be revoked from your Google Account security page.");
    await page.waitXPath("//section[.//h3[normalize-space()='YouTube OAuth']]//strong[normalize-space()='Client saved']", "Client saved");
    equal(keyringSecret("provider:youtube:tokens"), null, "tokens after disconnecting");
  });

  await step("cloud preferences are set on Providers", async () => {
    const cloud = await page.field("Use Cloud Render by default");
    await cloud.click();
    const spend = await page.css("input[aria-label='Maximum cloud spend per render']");
    await spend.clear();
    await spend.sendKeys("0.75");
    const higher = await page.field("Allow higher-rate GPU fallbacks");
    await higher.click();
    await (await page.button("Check configuration")).click();
    await page.waitText(
      "Runpod API access is saved. Cloud Render will try Community A5000, then 3090, and reject Pods above $0.39/hr. A job may spend at most $0.75; preflight did not create a Pod or spend money.",
    );
  });
}

async function preferencesAfterRestart(page) {
  await step("after a restart the cloud preferences are the same and the Episode Producer's render line follows them", async () => {
    await goTo(page, "Providers");
    equal(await (await page.field("Use Cloud Render by default")).property("checked"), true, "cloud by default");
    equal(await (await page.css("input[aria-label='Maximum cloud spend per render']")).property("value"), "0.75", "spend");
    equal(await (await page.css("input[aria-label='Maximum hourly Pod rate']")).property("value"), "0.39", "hourly rate");
    equal(await (await page.field("Allow higher-rate GPU fallbacks")).property("checked"), true, "higher-rate fallbacks");
    await goTo(page, "Library");
    await page.type("Series name", "Cloud Harbour");
    await (await page.button("Create series →")).click();
    await heading(page, "Series Bible");
    await goTo(page, "Episode Producer");
    await page.type("What should this episode be about?", "A lighthouse keeper counts the ships that never came home.");
    await (await page.button("Create episode →")).click();
    await page.waitXPath(
      "//*[normalize-space()='A5000 → 3090 → premium fallbacks · $0.39/hr ceiling · $0.75 job ceiling · local fallback on']",
      "the render-mode line",
    );
  });
}
