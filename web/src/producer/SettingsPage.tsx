// Settings: what production still needs from its owner, and the three cost modes.
import { useEffect, useRef, useState } from "react";
import type { CommandBridge } from "../bridge/command-bridge";
import { estimateEpisodeCost } from "../production/cost-estimate";
import type { Series } from "../records/schemas";
import { useBridge } from "./bridge-context";

export interface OwnerReadiness {
  openai: boolean;
  runware: boolean;
  youtube: boolean;
  ffmpeg: boolean;
}

export interface OwnerChecklistItem {
  label: string;
  ready: boolean;
  /** "Ready", or what to do while not ready. */
  text: string;
}

const NOTHING_READY: OwnerReadiness = { openai: false, runware: false, youtube: false, ffmpeg: false };

export function ownerChecklist(readiness: OwnerReadiness, series: Series | null | undefined): OwnerChecklistItem[] {
  const item = (label: string, ready: boolean, missing: string) => ({ label, ready, text: ready ? "Ready" : missing });
  return [
    item("OpenAI generation key", readiness.openai, "Open Providers and save an OpenAI API key."),
    item("Runware media key", readiness.runware, "Open Providers and save the Runware API key."),
    item(
      "YouTube owner channel authorization",
      readiness.youtube,
      "Import the Desktop OAuth client and complete Google consent in Providers.",
    ),
    item(
      "YouTube destination",
      (series?.youtube.channelId ?? "") !== "",
      "Choose the channel during the one-time YouTube authorization.",
    ),
  ];
}

function answered(answer: PromiseSettledResult<unknown>, key: string): boolean {
  if (answer.status !== "fulfilled") return false;
  const value = answer.value;
  return value !== null && typeof value === "object" && (value as Record<string, unknown>)[key] === true;
}

/** The four checks, started together; a failed check leaves its flag false. */
export async function readOwnerReadiness(bridge: CommandBridge): Promise<OwnerReadiness> {
  const [openai, runware, youtube, ffmpeg] = await Promise.allSettled([
    bridge.invoke("check_openai_api_key", {}),
    bridge.invoke("check_runware_api_key", {}),
    bridge.invoke("check_youtube_authorization", {}),
    bridge.invoke("check_ffmpeg", {}),
  ]);
  return {
    openai: answered(openai, "configured"),
    runware: answered(runware, "configured"),
    youtube: answered(youtube, "authorized"),
    ffmpeg: ffmpeg.status === "fulfilled",
  };
}

const dollars = (cents: number) => `$${(cents / 100).toFixed(2)}`;

function ChecklistRow(props: { state: "ready" | "needed" | "engineering"; label: string; text: string }) {
  const mark = props.state === "ready" ? "✓" : props.state === "needed" ? "!" : "→";
  return (
    <li className={props.state}>
      <span aria-hidden="true">{mark}</span>
      <div>
        <strong>{props.label}</strong>
        <p>{props.text}</p>
      </div>
    </li>
  );
}

export function SettingsPage({ series }: { series: Series | null }) {
  const bridge = useBridge();
  const [readiness, setReadiness] = useState<OwnerReadiness>(NOTHING_READY);
  const mounted = useRef(false);
  const checked = useRef(false);

  useEffect(() => {
    mounted.current = true;
    // Once per showing (also when the effect runs twice in development), in the installed app only.
    if (!checked.current && bridge.isInstalledApp()) {
      checked.current = true;
      void readOwnerReadiness(bridge).then((next) => {
        if (mounted.current) setReadiness(next);
      });
    }
    return () => {
      mounted.current = false;
    };
  }, [bridge]);

  const economy = estimateEpisodeCost(600);

  return (
    <div className="autopilot-page settings-page">
      <section className="autopilot-hero compact">
        <span className="tag">COST-FIRST BY DEFAULT</span>
        <h2>Spend on story and finish—not synthetic seconds.</h2>
        <p>
          Economy production reuses the series cast and environments, renders most motion locally, and reserves paid video
          inference for moments that benefit from it.
        </p>
      </section>
      <section className="autopilot-card owner-checklist">
        <span>ONE-TIME OWNER CHECKLIST</span>
        <h3>Everything Quorvane may still need from you</h3>
        <p>Complete these once. Production should pause in one place instead of interrupting every stage with another question.</p>
        <ul className="owner-checklist-items">
          {ownerChecklist(readiness, series).map((item) => (
            <ChecklistRow key={item.label} state={item.ready ? "ready" : "needed"} label={item.label} text={item.text} />
          ))}
          {readiness.ffmpeg ? (
            <ChecklistRow state="ready" label="Local rendering engine" text="FFmpeg detected" />
          ) : (
            <ChecklistRow
              state="engineering"
              label="Local rendering engine"
              text="Product setup—not an API credential you must provide"
            />
          )}
          <ChecklistRow
            state="engineering"
            label="Voice, automatic edit, QC, thumbnail, and upload orchestration"
            text="Implemented locally; provider authorization and Google consent are still owner setup."
          />
        </ul>
      </section>
      <div className="cost-mode-grid">
        <section className="cost-mode featured">
          <span>DEFAULT</span>
          <h3>Economy director</h3>
          <strong>{dollars(economy.expectedCents)} estimated</strong>
          <p>{dollars(economy.recommendedCapCents)} recommended workflow stop limit for ten minutes</p>
          <ul>
            <li>Reusable character rigs</li>
            <li>{economy.generatedAssetCount} estimated new assets</li>
            <li>{economy.animatedSeconds}s hero video motion</li>
            <li>Local edit, captions, and camera work</li>
          </ul>
        </section>
        <section className="cost-mode">
          <span>OPTIONAL</span>
          <h3>Enhanced motion</h3>
          <strong>$8–$20</strong>
          <p>More animated shots and premium image passes</p>
        </section>
        <section className="cost-mode">
          <span>OPTIONAL</span>
          <h3>Fully generative</h3>
          <strong>$50+</strong>
          <p>Per-second video generation across most of the episode</p>
        </section>
      </div>
    </div>
  );
}
