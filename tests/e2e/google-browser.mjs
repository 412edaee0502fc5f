// Plays the creator's browser for Google consent in the journeys: the studio's URL opener (its test
// seam) records the address it was asked to open; `consent()` fetches it from the fake Google, as a
// browser would, and follows the redirect to the studio's loopback listener.
import { chmodSync, existsSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import http from "node:http";
import https from "node:https";
import os from "node:os";
import path from "node:path";
import { startFakes, waitUntil } from "./harness.mjs";

/** One GET; resolves with the status and headers once the answer has arrived. */
function get(url, options = {}) {
  const client = url.protocol === "https:" ? https : http;
  return new Promise((resolve, reject) => {
    const request = client.get(url, options, (answer) => {
      answer.resume();
      answer.on("end", () => resolve({ status: answer.statusCode, headers: answer.headers }));
    });
    request.on("error", reject);
  });
}

export const playGoogleConsent = {
  /**
   * Starts the fake providers with the fake Google (and any `extraFakes`); `studioEnv(workDir)`
   * gives the studio's seam variables, with the opener writing into the work folder.
   */
  async start(build, { extraFakes = [], channelTitle = "Harbour Lights TV", timeScale } = {}) {
    const fakes = await startFakes({ build, fakes: [`google=${channelTitle}`, ...extraFakes], timeScale });
    const folder = mkdtempSync(path.join(os.tmpdir(), "quorvane-browser-"));
    const opened = path.join(folder, "opened.txt");
    const opener = path.join(folder, "open-url.sh");
    writeFileSync(opener, `#!/bin/sh\nprintf '%s\\n' "$1" >> '${opened}'\n`);
    chmodSync(opener, 0o755);
    let consumed = 0;
    return {
      fakes,
      channelTitle,
      studioEnv() {
        return { ...fakes.env, QUORVANE_TEST_URL_OPENER: opener };
      },
      /** Every address the studio asked the browser to open, in order. */
      opened() {
        return existsSync(opened) ? readFileSync(opened, "utf8").split("\n").filter((line) => line !== "") : [];
      },
      /** Consents to the newest authorisation address the studio opened. */
      async consent() {
        const url = await waitUntil(() => {
          const list = this.opened().filter((line) => line.startsWith("https://accounts.google.com/"));
          return list.length > consumed ? list[list.length - 1] : false;
        }, "the studio to open Google's consent page");
        consumed += 1;
        const address = new URL(url);
        const consentPage = await get(new URL(`https://127.0.0.1:${fakes.port}${address.pathname}${address.search}`), {
          ca: readFileSync(fakes.env.QUORVANE_TEST_CA_FILE),
          servername: address.hostname,
          headers: { host: address.hostname },
        });
        if (consentPage.status !== 302 || !consentPage.headers.location) {
          throw new Error(`the fake consent page answered ${consentPage.status}`);
        }
        const callback = await get(new URL(consentPage.headers.location));
        if (callback.status !== 200) throw new Error(`the studio's callback page answered ${callback.status}`);
      },
      stop() {
        fakes.stop();
        rmSync(folder, { recursive: true, force: true });
      },
    };
  },
};
