// Create, open or reopen the project to work on, and save the open one.
import { useState, type ChangeEvent } from "react";
import type { ProjectSummary } from "../bridge/library";
import type { Project } from "../records/schemas";

export const PROJECT_FILE_ACCEPT = ".quorvane,.json,application/json";

export interface ProjectsRoomProps {
  project: Project | null;
  savedProjects: readonly ProjectSummary[];
  saveState: string;
  unsaved: boolean;
  onCreate(name: string): void;
  onOpenFile(file: File): void;
  onReopen(id: string): void;
  onSave(): void;
}

function localDateTime(text: string): string {
  const time = Date.parse(text);
  return Number.isNaN(time) ? text : new Date(time).toLocaleString();
}

export function ProjectsRoom({ project, savedProjects, saveState, unsaved, onCreate, onOpenFile, onReopen, onSave }: ProjectsRoomProps) {
  const [name, setName] = useState("");

  const chooseFile = (event: ChangeEvent<HTMLInputElement>) => {
    const input = event.currentTarget;
    const file = input.files?.[0];
    // Cleared so that choosing the same file again opens it again.
    input.value = "";
    if (file !== undefined) onOpenFile(file);
  };

  return (
    <section className="project-onboarding">
      <div className="onboarding-copy">
        <span className="tag">YOUR PROJECT LIBRARY</span>
        <h2>{project !== null ? "Your story is ready to shape." : "Start with a project you own."}</h2>
        <p>
          Create a clean project here, or open a <code>.quorvane</code> project file from your computer. Nothing is uploaded.
        </p>
      </div>

      {savedProjects.length > 0 ? (
        <section className="saved-projects">
          <span className="tag">LOCAL LIBRARY</span>
          <h3>Saved projects</h3>
          {savedProjects.map((saved) => (
            <button type="button" key={saved.id} onClick={() => onReopen(saved.id)}>
              <strong>{saved.name}</strong>
              <small>Saved {localDateTime(saved.updatedAt)}</small>
              <span>Open →</span>
            </button>
          ))}
        </section>
      ) : null}

      <div className="project-actions">
        {/* A form, so Enter in the name creates the project as the button does. */}
        <form
          className="project-action-card primary-card"
          onSubmit={(event) => {
            event.preventDefault();
            if (name.trim() !== "") onCreate(name);
          }}
        >
          <span>01 / NEW PROJECT</span>
          <h3>Create from scratch</h3>
          <label htmlFor="project-name">Project name</label>
          <input id="project-name" type="text" placeholder="My next story" value={name} onChange={(event) => setName(event.target.value)} />
          <button type="submit" disabled={name.trim() === ""}>
            Create project →
          </button>
        </form>
        <article className="project-action-card">
          <span>02 / OPEN PROJECT</span>
          <h3>Continue existing work</h3>
          <p>Open a validated Quorvane project file up to 5 MB.</p>
          <label className="file-button">
            Choose project file
            <input type="file" accept={PROJECT_FILE_ACCEPT} onChange={chooseFile} />
          </label>
        </article>
      </div>

      {project !== null ? (
        <article className="current-project-card">
          <span>CURRENT PROJECT</span>
          <h3>{project.name}</h3>
          <p>
            {project.script.length} script sections · {project.aspectRatio} · {project.frameRate} fps
          </p>
          {unsaved ? (
            <button type="button" onClick={onSave}>
              Save current work
            </button>
          ) : (
            <button type="button" disabled>
              Saved
            </button>
          )}
        </article>
      ) : null}

      <p className="project-notice">{saveState}</p>
    </section>
  );
}
