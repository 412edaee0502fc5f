import { screen, waitFor } from "@testing-library/react";
import { FakeNativeBridge } from "../testing/fake-bridge";
import { seriesFixture } from "../testing/fixtures";
import { renderWithBridge } from "../testing/render-with-bridge";
import { SettingsPage } from "./SettingsPage";

/** The checklist rows as "class mark label text". */
function rows(): string[] {
  return [...document.querySelectorAll(".owner-checklist-items > li")].map((row) =>
    [row.className, ...[...row.querySelectorAll("span, strong, p")].map((part) => part.textContent)].join(" "),
  );
}

describe("SettingsPage", () => {
  it("marks each owner item ready, needed or engineering from the four checks", async () => {
    const bridge = new FakeNativeBridge();
    bridge.credentials.openai = true;
    bridge.reply("check_youtube_authorization", { clientConfigured: true, authorized: true, channelId: "UC1", channelTitle: "T" });
    bridge.reply("check_ffmpeg", "/usr/bin/ffmpeg");
    renderWithBridge(<SettingsPage series={seriesFixture()} />, bridge);
    await waitFor(() => expect(rows()[0]).toBe("ready ✓ OpenAI generation key Ready"));
    expect(rows()).toEqual([
      "ready ✓ OpenAI generation key Ready",
      "needed ! Runware media key Open Providers and save the Runware API key.",
      "ready ✓ YouTube owner channel authorization Ready",
      // Authorised, but this series has not uploaded yet.
      "needed ! YouTube destination Choose the channel during the one-time YouTube authorization.",
      "ready ✓ Local rendering engine FFmpeg detected",
      "engineering → Voice, automatic edit, QC, thumbnail, and upload orchestration Implemented locally; provider authorization and Google consent are still owner setup.",
    ]);
    expect(["check_openai_api_key", "check_runware_api_key", "check_youtube_authorization", "check_ffmpeg"].map((name) => bridge.callsOf(name).length)).toEqual([1, 1, 1, 1]);
  });

  it("counts a series with a recorded channel as a YouTube destination; a failed check stays not ready", async () => {
    const bridge = new FakeNativeBridge();
    bridge.reject("check_youtube_authorization", "Credential access task failed");
    bridge.reject("check_ffmpeg", "FFmpeg was not found");
    const series = seriesFixture();
    renderWithBridge(<SettingsPage series={{ ...series, youtube: { ...series.youtube, channelId: "UC9" } }} />, bridge);
    await waitFor(() => expect(bridge.callsOf("check_ffmpeg")).toHaveLength(1));
    await waitFor(() => expect(rows()[3]).toBe("ready ✓ YouTube destination Ready"));
    expect(rows()[2]).toMatch(/^needed ! YouTube owner channel authorization/);
    expect(rows()[4]).toBe("engineering → Local rendering engine Product setup—not an API credential you must provide");
  });

  it("in the browser preview checks nothing and shows the key rows missing", () => {
    const bridge = new FakeNativeBridge({ installed: false });
    renderWithBridge(<SettingsPage series={null} />, bridge);
    expect(bridge.calls).toHaveLength(0);
    expect(rows().slice(0, 3).map((row) => row.slice(0, 8))).toEqual(["needed !", "needed !", "needed !"]);
    expect(rows()[4]).toMatch(/^engineering → Local rendering engine/);
  });

  it("shows the economy mode of a ten-minute episode", () => {
    renderWithBridge(<SettingsPage series={null} />, new FakeNativeBridge({ installed: false }));
    for (const text of [
      "$2.70 estimated",
      "$5.00 recommended workflow stop limit for ten minutes",
      "27 estimated new assets",
      "18s hero video motion",
    ]) {
      expect(screen.getByText(text)).toBeTruthy();
    }
  });
});
