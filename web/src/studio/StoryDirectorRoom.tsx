// Asks for one reviewed story plan and merges it into the project only when the creator applies it.
import { useRef, useState } from "react";
import type { StoryModelMode } from "../bridge/command-records";
import { buildStoryRequest, mergeStoryPlan } from "../production/builders";
import type { Project } from "../records/schemas";
import { useBridge } from "../producer/bridge-context";
import { storyPlanResultReply, twoDigits, type ChangeProject, type StoryPlanReply, type StudioRoom } from "./studio-logic";
import { useOpenAIKeyCheck } from "./use-openai-key-check";

export const DIRECTOR_TEXT = {
  defaultBrief:
    "Tell an original, emotionally clear story about a small character facing a relatable problem and earning a satisfying change.",
  defaultAudience: "Curious adults and older teens",
  defaultTone: "Warm, witty, cinematic",
  checking: "Checking your OpenAI credential…",
  preview: "Story Director is available in the installed app.",
  ready: "OpenAI is ready. Nothing is charged until you generate a plan.",
  noKey: "Save an OpenAI key in Providers to use Story Director.",
  checkFailed: "Could not check the saved OpenAI key.",
  running: "Directing the story, script, scene timing, visual prompts, and sound plan…",
  planReady: "Plan ready for review. Your project has not been changed yet.",
  failed: "Story generation failed. Your project was not changed.",
  applied: "Applied the reviewed plan. Locked script sections and scenes were preserved. Save the project when ready.",
} as const;

const MODELS: Record<StoryModelMode, { option: string; badge: string; line: string }> = {
  quality: { option: "Sol — highest quality", badge: "GPT-5.6 Sol", line: "Quality first" },
  balanced: { option: "Terra — balanced cost", badge: "GPT-5.6 Terra", line: "Balanced cost" },
};

const PRINCIPLES: readonly [string, string][] = [
  ["Story spine", "Hook, escalation, turn, payoff"],
  ["Timed script", "Narration fitted to runtime"],
  ["Scene design", "Action, expression, pose, framing"],
  ["Generation prompts", "Continuity-aware image direction"],
  ["Edit rhythm", "Camera motion, transitions, sound"],
];

type Status = "idle" | "running" | "success" | "error";

export interface StoryDirectorRoomProps {
  project: Project;
  changeProject: ChangeProject;
  onOpenRoom(room: StudioRoom): void;
}

function initialRuntime(seconds: number | undefined): number {
  return seconds === undefined || seconds === 0 || !Number.isFinite(seconds) ? 60 : Math.round(seconds);
}

export function StoryDirectorRoom({ project, changeProject, onOpenRoom }: StoryDirectorRoomProps) {
  const bridge = useBridge();
  const installed = bridge.isInstalledApp();
  const [configured, setConfigured] = useState(false);
  const [brief, setBrief] = useState(project.topic !== "" ? project.topic : DIRECTOR_TEXT.defaultBrief);
  const [audience, setAudience] = useState(project.audience !== "" ? project.audience : DIRECTOR_TEXT.defaultAudience);
  const [tone, setTone] = useState(project.tone !== "" ? project.tone : DIRECTOR_TEXT.defaultTone);
  const [runtimeText, setRuntimeText] = useState(() => String(initialRuntime(project.targetDurationSeconds)));
  // The field's value as a number; an empty field counts as 0.
  const runtime = runtimeText.trim() === "" ? 0 : Number(runtimeText);
  const [model, setModel] = useState<StoryModelMode>("quality");
  const [approved, setApproved] = useState(false);
  const [status, setStatus] = useState<Status>("idle");
  const [notice, setNotice] = useState<string>(installed ? DIRECTOR_TEXT.checking : DIRECTOR_TEXT.preview);
  const [result, setResult] = useState<StoryPlanReply | null>(null);
  const running = useRef(false);

  useOpenAIKeyCheck(bridge, installed, (configured) => {
    setConfigured(configured === true);
    setNotice(configured === null ? DIRECTOR_TEXT.checkFailed : configured ? DIRECTOR_TEXT.ready : DIRECTOR_TEXT.noKey);
  });

  const canRequest =
    configured && brief.trim().length >= 12 && audience.trim() !== "" && tone.trim() !== "" && approved && status !== "running";

  const request = async () => {
    if (!installed || running.current) return;
    running.current = true;
    try {
      const built = buildStoryRequest({
        creativeBrief: brief,
        audience,
        tone,
        aspectRatio: project.aspectRatio,
        targetDurationSeconds: runtime,
        modelMode: model,
        costAcknowledged: true,
      });
      setStatus("running");
      setNotice(DIRECTOR_TEXT.running);
      // The approval covers one paid request: once this one is sent, another needs a new tick.
      const sent = bridge.invoke("generate_story_plan", { request: built });
      setApproved(false);
      const reply = storyPlanResultReply.parse(await sent);
      setResult(reply);
      setStatus("success");
      setNotice(DIRECTOR_TEXT.planReady);
    } catch (reason) {
      setStatus("error");
      setNotice(typeof reason === "string" ? reason : DIRECTOR_TEXT.failed);
    } finally {
      running.current = false;
    }
  };

  const apply = () => {
    if (result === null) return;
    const plan = result.plan;
    changeProject((latest) => mergeStoryPlan(latest, plan));
    setNotice(DIRECTOR_TEXT.applied);
  };

  const badge = MODELS[model];
  const plan = result?.plan;
  return (
    <section className="director-studio">
      <div className="director-hero">
        <div>
          <span className="tag">OPTIONAL AI STORY DIRECTOR</span>
          <h2>From a rough idea to a production-ready story map.</h2>
          <p>
            Build the hook, script, scene timing, visual prompts, camera plan, transitions, captions, and sound direction in
            one reviewed package. Manual creation stays available everywhere.
          </p>
        </div>
        <div className="director-badge">
          <strong>{badge.badge}</strong>
          <span>{badge.line}</span>
        </div>
      </div>

      <div className="director-layout">
        <form className="director-form" onSubmit={(event) => event.preventDefault()}>
          <label>
            Creative brief
            <textarea
              rows={8}
              placeholder="Who is the story about, what do they want, what gets in the way, and what should the audience feel?"
              value={brief}
              onChange={(event) => setBrief(event.target.value)}
            />
          </label>
          <div className="director-fields">
            <label>
              Audience
              <input type="text" value={audience} onChange={(event) => setAudience(event.target.value)} />
            </label>
            <label>
              Tone
              <input type="text" value={tone} onChange={(event) => setTone(event.target.value)} />
            </label>
            <label>
              Runtime (seconds)
              <input
                type="number"
                min={15}
                max={900}
                value={runtimeText}
                onChange={(event) => setRuntimeText(event.target.value)}
              />
            </label>
            <label>
              Direction model
              <select value={model} onChange={(event) => setModel(event.target.value as StoryModelMode)}>
                <option value="quality">{MODELS.quality.option}</option>
                <option value="balanced">{MODELS.balanced.option}</option>
              </select>
            </label>
          </div>
          <label className="approval-box director-approval">
            <input type="checkbox" checked={approved} onChange={(event) => setApproved(event.target.checked)} />
            <span>
              <strong>I approve one paid OpenAI story request</strong>
              <small>The provider bills your account. Quorvane does not know the final cost and will not retry automatically.</small>
            </span>
          </label>
          <button type="button" className="render-button" disabled={!canRequest} onClick={() => void request()}>
            {status === "running" ? "Directing your story…" : result !== null ? "Generate a new direction →" : "Create story package →"}
          </button>
          {!configured ? (
            <button type="button" className="text-link" onClick={() => onOpenRoom("Providers")}>
              Configure OpenAI in Providers
            </button>
          ) : null}
          <p role="status" className={`local-notice ${status}`}>
            {notice}
          </p>
        </form>

        <aside className="director-principles">
          <span className="tag">WHAT THE DIRECTOR SOLVES</span>
          <ol>
            {PRINCIPLES.map(([title, line]) => (
              <li key={title}>
                <strong>{title}</strong>
                <span>{line}</span>
              </li>
            ))}
          </ol>
          <p>The director never generates assets, spends again, or applies changes without a separate action from you.</p>
        </aside>
      </div>

      {result !== null && plan !== undefined ? (
        <section className="director-result">
          <div className="director-result-head">
            <div>
              <span className="tag">REVIEW BEFORE APPLYING</span>
              <h3>{plan.title}</h3>
              <p>{plan.premise}</p>
            </div>
            <div className="director-actions">
              <button type="button" className="render-button" onClick={apply}>
                Apply plan to project →
              </button>
              <button type="button" className="text-link" onClick={() => onOpenRoom("Script")}>
                Keep current project
              </button>
            </div>
          </div>
          <dl className="director-summary">
            <div>
              <dt>AUDIENCE</dt>
              <dd>{plan.audience}</dd>
            </div>
            <div>
              <dt>TONE</dt>
              <dd>{plan.tone}</dd>
            </div>
            <div>
              <dt>RUNTIME</dt>
              <dd>{plan.scenes.reduce((total, scene) => total + scene.durationSeconds, 0)} sec</dd>
            </div>
            <div>
              <dt>MODEL</dt>
              <dd>{result.model}</dd>
            </div>
          </dl>
          <div className="director-script-preview">
            {plan.script.map((section, index) => (
              <article key={index}>
                <span>{section.kind.toUpperCase()}</span>
                <h4>{section.title}</h4>
                <p>{section.content}</p>
              </article>
            ))}
          </div>
          <ol className="director-scenes">
            {plan.scenes.map((scene, index) => (
              <li key={index}>
                <span className="scene-number">{twoDigits(index + 1)}</span>
                <div>
                  <div className="scene-title-row">
                    <strong>{scene.title}</strong>
                    <span>
                      {scene.durationSeconds}s · {scene.cameraMotion.replaceAll("_", " ")}
                    </span>
                  </div>
                  <p className="scene-narration">“{scene.narration}”</p>
                  <p>{[scene.characterAction, scene.cameraFraming, scene.transition].join(" · ")}</p>
                  <details>
                    <summary>Production prompt</summary>
                    <p>{scene.imagePrompt}</p>
                    <p>Avoid: {scene.negativePrompt}</p>
                  </details>
                </div>
              </li>
            ))}
          </ol>
          <footer>
            Request {result.requestId} · {result.outputTokens ?? "Unreported"} output tokens · Actual cost{" "}
            {result.actualCostCents === null || result.actualCostCents === undefined
              ? "not reported by provider"
              : `$${(result.actualCostCents / 100).toFixed(2)}`}
          </footer>
        </section>
      ) : null}
    </section>
  );
}
