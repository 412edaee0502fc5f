// The Quality and Export room: edits the project's render draft, keeps a review aid for the
// session, and renders the draft to an MP4 on this computer.
import { useEffect, useRef, useState, type ChangeEvent } from "react";
import { openFileDialog, saveFileDialog } from "../bridge/dialogs";
import { buildExportRequest } from "../production/builders";
import { browserStorage, FFMPEG_PATH_STORAGE_KEY } from "../production/ffmpeg-path";
import { newId } from "../records/clock";
import { PageError } from "../records/errors";
import type { CameraMotion } from "../records/enums";
import type { Project, RenderDraftScene } from "../records/schemas";
import { useBridge } from "../producer/bridge-context";
import {
  appendSceneImages,
  exportReadiness,
  megabytesText,
  pathFileName,
  proposedFileName,
  renderExportReply,
  REQUIRED_REFERENCES,
  reviewChecklist,
  sceneSecondsFromField,
  withRenderDraft,
  type ChangeProject,
} from "./studio-logic";

export const EXPORT_TEXT = {
  initial: "Add real source and output paths to create an MP4 on this computer.",
  ffmpegChosen: "FFmpeg selected. Quorvane will validate it when the render starts.",
  ffmpegAutomatic: "FFmpeg will be detected from PATH.",
  rendering: "Rendering with FFmpeg. Keep Quorvane open until this finishes.",
  failed: "Export failed. Check the file paths and FFmpeg installation.",
  noReference: "Choose PNG, JPEG, or WebP images.",
} as const;

type Preset = "review" | "master";

const PRESETS: Record<Preset, { button: string; note: string; canvas: string; delivery: string; video: string; label: string }> = {
  review: {
    button: "Review",
    note: "1080p · fast",
    canvas: "1920 × 1080",
    delivery: "1080p / 30 fps",
    video: "H.264 · CRF 17 · slow",
    label: "Export 1080p MP4 →",
  },
  master: {
    button: "Master",
    note: "4K · pristine",
    canvas: "3840 × 2160",
    delivery: "4K / 30 fps",
    video: "H.264 · CRF 14 · slower",
    label: "Export 4K MP4 →",
  },
};

const MOTION_CHOICES: readonly [CameraMotion, string][] = [
  ["push_in", "Ease in"],
  ["pull_out", "Ease out"],
  ["pan_left", "Pan left"],
  ["pan_right", "Pan right"],
  ["still", "Locked"],
];

type Status = "idle" | "running" | "success" | "error";
type Strategy = "layered" | "generative";

interface Reference {
  id: string;
  label: string;
  preview: string;
}

export interface QualityExportRoomProps {
  openedAs: "Quality" | "Export";
  project: Project;
  changeProject: ChangeProject;
}

function exportFailureText(reason: unknown): string {
  if (typeof reason === "string") return reason;
  if (reason instanceof Error) return reason.message;
  return EXPORT_TEXT.failed;
}

export function QualityExportRoom({ openedAs, project, changeProject }: QualityExportRoomProps) {
  const bridge = useBridge();
  const installed = bridge.isInstalledApp();
  const scenes = project.renderDraft?.scenes ?? [];
  const audioPath = project.renderDraft?.audioPath ?? "";

  const [typedScene, setTypedScene] = useState("");
  const [typedAudio, setTypedAudio] = useState(audioPath);
  const [outputPath, setOutputPath] = useState("");
  const [ffmpegPath, setFfmpegPath] = useState(() => browserStorage()?.getItem(FFMPEG_PATH_STORAGE_KEY) ?? "");
  const [overwrite, setOverwrite] = useState(false);
  const [preset, setPreset] = useState<Preset>("master");
  const [status, setStatus] = useState<Status>("idle");
  const [notice, setNotice] = useState<string>(EXPORT_TEXT.initial);
  const [references, setReferences] = useState<Reference[]>([]);
  const [strategy, setStrategy] = useState<Strategy>("layered");
  const [checklist, setChecklist] = useState<boolean[]>(() => reviewChecklist.map(() => false));
  const [shotsLocked, setShotsLocked] = useState(false);
  // The "Seconds" text being typed, shown as typed until the field is left; the project holds its value.
  const [typedSeconds, setTypedSeconds] = useState<{ id: string; text: string } | null>(null);
  const running = useRef(false);

  // Reference previews are released when the room closes.
  const previews = useRef<Reference[]>([]);
  previews.current = references;
  useEffect(
    () => () => {
      for (const reference of previews.current) URL.revokeObjectURL(reference.preview);
    },
    [],
  );

  /** Every draft edit lands on the project as it stands now. */
  const changeDraft = (change: (scenes: RenderDraftScene[], audio: string) => { scenes: RenderDraftScene[]; audio: string }) => {
    changeProject((latest) => {
      const next = change(latest.renderDraft?.scenes ?? [], latest.renderDraft?.audioPath ?? "");
      return withRenderDraft(latest, next.scenes, next.audio);
    });
  };
  const changeScenes = (change: (scenes: RenderDraftScene[]) => RenderDraftScene[]) =>
    changeDraft((current, audio) => ({ scenes: change(current), audio }));
  const changeScene = (id: string, change: (scene: RenderDraftScene) => RenderDraftScene) =>
    changeScenes((current) => current.map((scene) => (scene.id === id ? change(scene) : scene)));
  const changeAudio = (audio: string) => changeDraft((current) => ({ scenes: current, audio }));

  const addSceneImages = async () => {
    const chosen = await openFileDialog(
      { multiple: true, filters: [{ name: "Scene image", extensions: ["png", "jpg", "jpeg", "webp"] }] },
      bridge,
    ).catch(() => null);
    if (chosen === null) return;
    const paths = Array.isArray(chosen) ? chosen : [chosen];
    if (paths.length > 0) changeScenes((current) => appendSceneImages(current, paths));
  };

  const addTypedScene = () => {
    const path = typedScene.trim();
    if (path === "") return;
    changeScenes((current) => [...current, { id: newId(), sourcePath: path, durationSeconds: 5, motion: "push_in" }]);
    setTypedScene("");
  };

  const chooseAudio = async () => {
    const chosen = await openFileDialog({ filters: [{ name: "Audio track", extensions: ["wav", "mp3", "m4a", "aac"] }] }, bridge).catch(
      () => null,
    );
    if (typeof chosen === "string") changeAudio(chosen);
  };

  const chooseOutput = async () => {
    const chosen = await saveFileDialog(
      { defaultPath: proposedFileName(project.name, "quorvane-video", "mp4"), filters: [{ name: "MP4 video", extensions: ["mp4"] }] },
      bridge,
    ).catch(() => null);
    if (chosen !== null) setOutputPath(chosen);
  };

  const chooseFfmpeg = async () => {
    // No extension filter: FFmpeg on Linux is a file without one.
    const chosen = await openFileDialog({}, bridge).catch(() => null);
    if (typeof chosen !== "string") return;
    setFfmpegPath(chosen);
    browserStorage()?.setItem(FFMPEG_PATH_STORAGE_KEY, chosen);
    setNotice(EXPORT_TEXT.ffmpegChosen);
  };

  const useAutomaticFfmpeg = () => {
    setFfmpegPath("");
    browserStorage()?.removeItem(FFMPEG_PATH_STORAGE_KEY);
    setNotice(EXPORT_TEXT.ffmpegAutomatic);
  };

  const addReferences = (event: ChangeEvent<HTMLInputElement>) => {
    const input = event.currentTarget;
    const files = Array.from(input.files ?? []).filter((file) => file.type.startsWith("image/"));
    input.value = "";
    if (files.length === 0) {
      setNotice(EXPORT_TEXT.noReference);
      return;
    }
    const added = files.map((file) => ({ id: newId(), label: file.name, preview: URL.createObjectURL(file) }));
    setReferences((current) => [...current, ...added]);
    setNotice(`${added.length} reference image${added.length === 1 ? "" : "s"} loaded for this session.`);
  };

  const removeReference = (reference: Reference) => {
    URL.revokeObjectURL(reference.preview);
    setReferences((current) => current.filter((candidate) => candidate.id !== reference.id));
  };

  const canExport = scenes.length > 0 && outputPath.trim() !== "" && status !== "running";

  const exportVideo = async () => {
    if (running.current) return;
    running.current = true;
    setStatus("running");
    setNotice(EXPORT_TEXT.rendering);
    try {
      const request = buildExportRequest({
        scenes,
        audioPath,
        outputPath,
        ffmpegPath,
        preset,
        project,
        overwrite,
      });
      if (!installed) throw new PageError("The native command render_export is only available in the installed app.");
      const reply = renderExportReply.parse(await bridge.invoke("render_export", { request }));
      setStatus("success");
      setNotice(`Video exported to ${reply.outputPath} (${megabytesText(reply.bytesWritten)} MB).`);
    } catch (reason) {
      setStatus("error");
      setNotice(exportFailureText(reason));
    } finally {
      running.current = false;
    }
  };

  const passed = checklist.filter(Boolean).length;
  const readiness = exportReadiness({ referenceCount: references.length, checklist, shotsLocked });
  const chosenPreset = PRESETS[preset];
  return (
    <section className="quality-studio">
      <div className="quality-hero">
        <div>
          <span className="tag">QUALITY CONTROL ROOM</span>
          <h2>Keep the character. Raise the finish.</h2>
          <p>Build from locked references, animate in layers, and spend generative credits only where a hero shot earns them.</p>
        </div>
        <div className={readiness.ready ? "readiness ready" : "readiness"}>
          <span>EXPORT READINESS</span>
          <strong>
            {readiness.met}/{readiness.total}
          </strong>
          <small>Review gates remaining</small>
        </div>
      </div>

      <div className="quality-layout">
        <div className="quality-main">
          <section className="panel">
            <div className="panel-heading">
              <span>01</span>
              <h3>Character bible</h3>
              <label className="small-action file-button">
                + Add references
                <input type="file" accept="image/png,image/jpeg,image/webp" multiple onChange={addReferences} />
              </label>
            </div>
            <p className="panel-copy">Every shot inherits these approved shapes, colors, proportions, and expressions.</p>
            <div className="reference-strip">
              {references.map((reference) => (
                <figure className="reference-card" key={reference.id}>
                  <div className="reference-art">
                    <img src={reference.preview} alt={reference.label} />
                  </div>
                  <figcaption>
                    <strong>{reference.label}</strong>
                    <small>Session reference</small>
                  </figcaption>
                  <button type="button" aria-label={`Remove ${reference.label}`} onClick={() => removeReference(reference)}>
                    ×
                  </button>
                </figure>
              ))}
            </div>
            <div className="consistency-row">
              <div className={references.length > 0 ? "signal good" : "signal"}>
                <span>Identity lock</span>
                <strong>{references.length > 0 ? references.length : "—"}</strong>
                <small>{references.length > 0 ? "References loaded" : "Add references"}</small>
              </div>
              {["Pose pack", "Expressions", "Style anchor"].map((signal) => (
                <div className="signal" key={signal}>
                  <span>{signal}</span>
                  <strong>—</strong>
                  <small>Not configured</small>
                </div>
              ))}
            </div>
          </section>

          <section className="panel">
            <div className="panel-heading">
              <span>02</span>
              <h3>Shot strategy</h3>
              <small>{openedAs} workflow</small>
            </div>
            <div className="strategy-grid">
              <button type="button" className={strategy === "layered" ? "selected" : undefined} onClick={() => setStrategy("layered")}>
                <span className="strategy-icon">▱</span>
                <strong>Layered motion-comic</strong>
                <small>Default · consistent · editable</small>
                <p>Character, props, shadow, environment, camera, and effects stay independently adjustable.</p>
                <small>Best for editable, repeatable motion</small>
              </button>
              <button
                type="button"
                className={strategy === "generative" ? "selected" : undefined}
                onClick={() => setStrategy("generative")}
              >
                <span className="strategy-icon">✦</span>
                <strong>Generative hero shots</strong>
                <small>Selective · expressive · reviewed</small>
                <p>Image-guided motion for moments that need complex movement, with first/last-frame anchors.</p>
                <small>Requires a configured video provider</small>
              </button>
            </div>
          </section>

          <section className="panel">
            <div className="panel-heading">
              <span>03</span>
              <h3>Review checklist</h3>
              <small>{passed}/6 passed</small>
            </div>
            <div className="qc-grid">
              {reviewChecklist.map((item, index) => (
                <label key={item} className={checklist[index] ? "passed" : undefined}>
                  <input
                    type="checkbox"
                    checked={checklist[index] ?? false}
                    onChange={(event) => {
                      const ticked = event.target.checked;
                      setChecklist((current) => current.map((flag, at) => (at === index ? ticked : flag)));
                    }}
                  />
                  <span aria-hidden="true">{checklist[index] ? "✓" : "!"}</span>
                  <strong>{item}</strong>
                  <small>{checklist[index] ? "Passed" : "Needs review"}</small>
                </label>
              ))}
            </div>
          </section>
        </div>

        <div className="render-rail">
          <section className="panel sticky-panel">
            <div className="panel-heading">
              <span>04</span>
              <h3>Master output</h3>
            </div>
            <div className="preset-switch">
              {(["review", "master"] as const).map((choice) => (
                <button
                  type="button"
                  key={choice}
                  aria-pressed={preset === choice}
                  className={preset === choice ? "selected" : undefined}
                  onClick={() => setPreset(choice)}
                >
                  <strong>{PRESETS[choice].button}</strong>
                  <small>{PRESETS[choice].note}</small>
                </button>
              ))}
            </div>
            <dl className="spec-list">
              <dt>Canvas</dt>
              <dd>{chosenPreset.canvas}</dd>
              <dt>Delivery</dt>
              <dd>{chosenPreset.delivery}</dd>
              <dt>Video</dt>
              <dd>{chosenPreset.video}</dd>
              <dt>Color</dt>
              <dd>BT.709 · yuv420p</dd>
              <dt>Audio</dt>
              <dd>48 kHz · 320 kbps</dd>
            </dl>

            <div className="render-paths">
              <div className="scene-picker-heading">
                <span>Scene images</span>
                <small>{scenes.length} selected</small>
              </div>
              {installed ? (
                <button type="button" className="path-button" onClick={() => void addSceneImages()}>
                  + Add scene images…
                </button>
              ) : (
                <div className="path-entry">
                  <input
                    type="text"
                    aria-label="Scene image path"
                    placeholder="~/Projects/scene-01.png"
                    value={typedScene}
                    onChange={(event) => setTypedScene(event.target.value)}
                  />
                  <button type="button" className="path-button" disabled={typedScene.trim() === ""} onClick={addTypedScene}>
                    Add scene
                  </button>
                </div>
              )}
              {scenes.length > 0 ? (
                <ol className="scene-list">
                  {scenes.map((scene, index) => (
                    <li key={scene.id}>
                      <span>{index + 1}</span>
                      <div>
                        <strong title={pathFileName(scene.sourcePath)}>{pathFileName(scene.sourcePath)}</strong>
                        <small title={scene.sourcePath}>{scene.sourcePath}</small>
                      </div>
                      <label>
                        Seconds
                        <input
                          type="number"
                          min={2}
                          max={600}
                          value={typedSeconds?.id === scene.id ? typedSeconds.text : scene.durationSeconds}
                          onChange={(event) => {
                            const seconds = sceneSecondsFromField(event.target.value);
                            setTypedSeconds({ id: scene.id, text: event.target.value });
                            changeScene(scene.id, (latest) => ({ ...latest, durationSeconds: seconds }));
                          }}
                          onBlur={() => setTypedSeconds(null)}
                        />
                      </label>
                      <label>
                        Camera
                        <select
                          value={scene.motion}
                          onChange={(event) => {
                            const motion = event.target.value as CameraMotion;
                            changeScene(scene.id, (latest) => ({ ...latest, motion }));
                          }}
                        >
                          {MOTION_CHOICES.map(([value, label]) => (
                            <option key={value} value={value}>
                              {label}
                            </option>
                          ))}
                        </select>
                      </label>
                      <button
                        type="button"
                        aria-label={`Remove scene ${index + 1}`}
                        onClick={() => changeScenes((current) => current.filter((candidate) => candidate.id !== scene.id))}
                      >
                        ×
                      </button>
                    </li>
                  ))}
                </ol>
              ) : (
                <p className="empty-scenes">Add one or more PNG, JPEG, or WebP scene images.</p>
              )}

              <label htmlFor="audio-track">Audio track (optional)</label>
              <div className="path-entry">
                <input
                  id="audio-track"
                  type="text"
                  placeholder="No audio selected"
                  readOnly={installed}
                  value={installed ? audioPath : typedAudio}
                  onChange={(event) => {
                    if (installed) return;
                    setTypedAudio(event.target.value);
                    changeAudio(event.target.value);
                  }}
                />
                {installed ? (
                  <button type="button" className="path-button" onClick={() => void chooseAudio()}>
                    Choose audio…
                  </button>
                ) : null}
                {installed && audioPath !== "" ? (
                  <button type="button" className="clear-button" onClick={() => changeAudio("")}>
                    Clear
                  </button>
                ) : null}
              </div>

              <label htmlFor="output-path">Output MP4 path</label>
              <div className="path-entry">
                <input
                  id="output-path"
                  type="text"
                  placeholder="~/Exports/story.mp4"
                  readOnly={installed}
                  value={outputPath}
                  onChange={(event) => {
                    if (!installed) setOutputPath(event.target.value);
                  }}
                />
                {installed ? (
                  <button type="button" className="path-button" onClick={() => void chooseOutput()}>
                    Choose output location…
                  </button>
                ) : null}
              </div>
            </div>

            <div className="budget-box local-render-box">
              <div>
                <span>LOCAL FFMPEG RENDER</span>
                <strong>$0</strong>
              </div>
              <p>
                Creates a real MP4 on this computer. No provider request is made. Camera moves ease in and out, scene changes
                crossfade, and supplied audio is normalized for a consistent mix.
              </p>
              <div className="ffmpeg-setup">
                <p>
                  FFmpeg: {ffmpegPath !== "" ? pathFileName(ffmpegPath) : "automatic detection"}
                  <br />
                  <small>{ffmpegPath !== "" ? ffmpegPath : "Quorvane checks PATH."}</small>
                </p>
                {installed ? (
                  <>
                    <button type="button" className="path-button" onClick={() => void chooseFfmpeg()}>
                      Choose ffmpeg…
                    </button>
                    {ffmpegPath !== "" ? (
                      <button type="button" className="clear-button" onClick={useAutomaticFfmpeg}>
                        Use automatic detection
                      </button>
                    ) : null}
                  </>
                ) : null}
                <p>
                  Missing FFmpeg? In a terminal run: <code>sudo apt install ffmpeg</code>, restart Quorvane, or choose its ffmpeg
                  program above.
                </p>
              </div>
            </div>
            <label>
              <input type="checkbox" checked={overwrite} onChange={(event) => setOverwrite(event.target.checked)} />
              Replace the output file if it already exists
            </label>
            <label>
              <input type="checkbox" checked={shotsLocked} onChange={(event) => setShotsLocked(event.target.checked)} />
              Lock reviewed shots from regeneration
            </label>

            <ul className="gate-list">
              <li className={references.length >= REQUIRED_REFERENCES ? "done" : undefined}>
                <span>Character references</span>
                <strong>
                  {references.length >= REQUIRED_REFERENCES ? "Ready" : `${REQUIRED_REFERENCES - references.length} missing`}
                </strong>
              </li>
              <li>
                <span>Pose pack</span>
                <strong>Not configured</strong>
              </li>
              <li className={passed === reviewChecklist.length ? "done" : undefined}>
                <span>Quality checks</span>
                <strong>{passed}/6</strong>
              </li>
              <li className={shotsLocked ? "done" : undefined}>
                <span>Reviewed shots</span>
                <strong>{shotsLocked ? "Locked" : "Required"}</strong>
              </li>
            </ul>

            <button type="button" className="render-button" disabled={!canExport} onClick={() => void exportVideo()}>
              {status === "running" ? "Rendering MP4…" : chosenPreset.label}
            </button>
            <p role="status" className={`local-notice ${status}`}>
              {notice}
            </p>
          </section>
        </div>
      </div>
    </section>
  );
}
