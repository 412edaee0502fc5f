// One paid image at a time: the PNG is saved where the creator chose and added as an export scene.
import { useRef, useState } from "react";
import type { OpenAIImageSize } from "../bridge/command-records";
import { saveFileDialog } from "../bridge/dialogs";
import { buildImageRequest, imageSizeOptions } from "../production/builders";
import type { Project } from "../records/schemas";
import { useBridge } from "../producer/bridge-context";
import {
  acknowledgedCentsValid,
  centsFromDollars,
  dollarsText,
  generatedImageReply,
  proposedFileName,
  withGeneratedScene,
  type ChangeProject,
  type GeneratedImageReply,
  type StudioRoom,
} from "./studio-logic";
import { useOpenAIKeyCheck } from "./use-openai-key-check";

export const GENERATE_TEXT = {
  initial: "Check your provider connection, then describe the image you want.",
  checkFailed: "Could not check the saved OpenAI key. Visit Providers to try again.",
  running: "OpenAI is generating one high-quality PNG. Keep Quorvane open.",
  saved: "Image saved and added to this project's export scenes.",
  failed: "Image generation failed.",
} as const;

export const PROMPT_MAX_CHARACTERS = 32_000;

type Status = "idle" | "running" | "success" | "error";

export interface GenerateRoomProps {
  project: Project;
  changeProject: ChangeProject;
  onOpenRoom(room: StudioRoom): void;
}

function localDateTime(text: string): string {
  const time = Date.parse(text);
  return Number.isNaN(time) ? text : new Date(time).toLocaleString();
}

export function GenerateRoom({ project, changeProject, onOpenRoom }: GenerateRoomProps) {
  const bridge = useBridge();
  const installed = bridge.isInstalledApp();
  const [configured, setConfigured] = useState(false);
  const [prompt, setPrompt] = useState("");
  const [size, setSize] = useState<OpenAIImageSize>("1536x1024");
  const [destination, setDestination] = useState("");
  const [amount, setAmount] = useState("1.00");
  const [approved, setApproved] = useState(false);
  const [overwrite, setOverwrite] = useState(false);
  const [status, setStatus] = useState<Status>("idle");
  const [notice, setNotice] = useState<string>(GENERATE_TEXT.initial);
  const [result, setResult] = useState<GeneratedImageReply | null>(null);
  const running = useRef(false);

  useOpenAIKeyCheck(bridge, installed, (configured) => {
    setConfigured(configured === true);
    if (configured === null) setNotice(GENERATE_TEXT.checkFailed);
  });

  const cents = centsFromDollars(amount);
  const canGenerate =
    configured && prompt.trim() !== "" && destination !== "" && approved && acknowledgedCentsValid(cents) && status !== "running";

  const chooseDestination = async () => {
    const chosen = await saveFileDialog(
      { defaultPath: proposedFileName(project.name, "quorvane-image", "png"), filters: [{ name: "PNG image", extensions: ["png"] }] },
      bridge,
    ).catch(() => null);
    if (chosen !== null) setDestination(chosen);
  };

  const generate = async () => {
    if (!installed || running.current) return;
    running.current = true;
    const projectId = project.id;
    try {
      const request = buildImageRequest({
        prompt,
        outputPath: destination,
        size,
        overwrite,
        spendApproved: approved,
        authorizedMaximumCents: cents,
      });
      setStatus("running");
      setResult(null);
      setNotice(GENERATE_TEXT.running);
      // The acknowledgement covers one paid request: once this one is sent, another needs a new tick.
      const sent = bridge.invoke("generate_openai_image", { request });
      setApproved(false);
      const reply = generatedImageReply.parse(await sent);
      setResult(reply);
      // Added to the project as it stands when the image arrives, so edits made meanwhile are kept;
      // an image never lands in another project opened in the meantime.
      changeProject((latest) => (latest.id === projectId ? withGeneratedScene(latest, reply.outputPath) : latest));
      setStatus("success");
      setNotice(GENERATE_TEXT.saved);
    } catch (reason) {
      setStatus("error");
      setNotice(typeof reason === "string" ? reason : reason instanceof Error ? reason.message : GENERATE_TEXT.failed);
    } finally {
      running.current = false;
    }
  };

  const badge = configured ? (
    <span className="connection-badge connected">● OpenAI key saved</span>
  ) : (
    <span className="connection-badge">{installed ? "OpenAI key required" : "Installed app required"}</span>
  );

  const provenance = result?.provenance;
  return (
    <section className="generate-studio">
      <div className="generate-hero">
        <div>
          <span className="tag">LIVE IMAGE GENERATION</span>
          <h2>Create a scene worth animating.</h2>
          <p>Generate one high-quality PNG with your own OpenAI account, save it locally, then add it to Export.</p>
        </div>
        {badge}
      </div>

      {installed ? (
        <div className="generate-layout">
          <section className="panel generation-form">
            <div className="panel-heading">
              <span>01</span>
              <h3>Image brief</h3>
              <small>One PNG per request</small>
            </div>
            <label>
              Prompt
              <textarea
                maxLength={PROMPT_MAX_CHARACTERS}
                placeholder="A warm editorial-ink training room, soft afternoon light, clean negative space for a character…"
                value={prompt}
                onChange={(event) => setPrompt(event.target.value)}
              />
            </label>
            <label>
              Canvas
              <select value={size} onChange={(event) => setSize(event.target.value as OpenAIImageSize)}>
                {imageSizeOptions.map((option) => (
                  <option key={option.value} value={option.value}>
                    {option.label} · {option.detail}
                  </option>
                ))}
              </select>
            </label>
            <label htmlFor="png-destination">PNG destination</label>
            <div className="path-entry">
              <input id="png-destination" type="text" readOnly placeholder="Choose where to save the PNG" value={destination} />
              <button type="button" className="path-button" onClick={() => void chooseDestination()}>
                Choose…
              </button>
            </div>
            <label className="overwrite-line">
              <input type="checkbox" checked={overwrite} onChange={(event) => setOverwrite(event.target.checked)} />
              Replace the selected PNG if it already exists
            </label>
          </section>

          <section className="panel spend-panel">
            <div className="panel-heading">
              <span>02</span>
              <h3>Acknowledge cost</h3>
            </div>
            <p>
              OpenAI bills your account directly. Enter the amount you acknowledge for this request. Actual charges can differ,
              and Quorvane cannot enforce a per-request cap through the API.
            </p>
            <label htmlFor="acknowledged-amount">Cost acknowledgement amount (USD)</label>
            <div className="money-input">
              <span>$</span>
              <input
                id="acknowledged-amount"
                type="number"
                min={0.01}
                step={0.01}
                value={amount}
                onChange={(event) => setAmount(event.target.value)}
              />
            </div>
            <label className="approval-box">
              <input type="checkbox" checked={approved} onChange={(event) => setApproved(event.target.checked)} />
              <span>
                <strong>I acknowledge this paid request</strong>
                <small>Acknowledged ${dollarsText(cents)} USD</small>
              </span>
            </label>
            <button type="button" className="render-button" disabled={!canGenerate} onClick={() => void generate()}>
              {status === "running" ? "Generating PNG…" : "Generate one PNG →"}
            </button>
            {!configured ? (
              <button type="button" className="text-link" onClick={() => onOpenRoom("Providers")}>
                Configure OpenAI in Providers
              </button>
            ) : null}
            {notice !== "" ? (
              <div className="notice-row">
                <p role="status" className={`local-notice ${status}`}>
                  {notice}
                </p>
                {status !== "running" ? (
                  <button type="button" className="dismiss-button" onClick={() => setNotice("")}>
                    Dismiss
                  </button>
                ) : null}
              </div>
            ) : null}
          </section>
        </div>
      ) : (
        <div className="installed-app-callout">
          <strong>Continue in the installed app</strong>
          <p>Secure credential storage, native save dialogs, and live generation are intentionally unavailable in browser preview.</p>
        </div>
      )}

      {result !== null && provenance !== undefined ? (
        <section className="generation-result">
          <img src={result.previewDataUrl} alt="Generated scene" />
          <div>
            <span className="tag">SAVED PNG</span>
            <h3>
              {result.width} × {result.height} scene ready
            </h3>
            <p>{result.outputPath}</p>
            <dl>
              <dt>Provider</dt>
              <dd>{provenance.provider}</dd>
              <dt>Model</dt>
              <dd>{provenance.model}</dd>
              <dt>Request ID</dt>
              <dd>{provenance.requestId}</dd>
              <dt>Generated</dt>
              <dd>{localDateTime(provenance.generatedAt)}</dd>
              <dt>Acknowledged amount</dt>
              <dd>${dollarsText(provenance.authorizedMaximumCents)}</dd>
              <dt>Actual cost</dt>
              <dd>
                {provenance.actualCostCents === null || provenance.actualCostCents === undefined
                  ? "Not reported by provider"
                  : `$${dollarsText(provenance.actualCostCents)}`}
              </dd>
            </dl>
            <button type="button" onClick={() => onOpenRoom("Export")}>
              Add scenes and export video →
            </button>
          </div>
        </section>
      ) : null}
    </section>
  );
}
