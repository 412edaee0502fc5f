// The manual script editor: each section's text, lock and version. It holds no state of its own.
import { countScriptWords } from "../production/builders";
import { nowIso } from "../records/clock";
import type { Project, ScriptSection } from "../records/schemas";
import { scriptMinutes, twoDigits, type ChangeProject } from "./studio-logic";

export interface ScriptRoomProps {
  project: Project;
  changeProject: ChangeProject;
}

function changeSection(changeProject: ChangeProject, id: string, change: (section: ScriptSection) => ScriptSection, touch: boolean) {
  changeProject((latest) => ({
    ...latest,
    script: latest.script.map((section) => (section.id === id ? change(section) : section)),
    ...(touch ? { updatedAt: nowIso() } : {}),
  }));
}

export function ScriptRoom({ project, changeProject }: ScriptRoomProps) {
  const words = countScriptWords(project);
  return (
    <>
      <div className="toolbar">
        <strong>Write and revise</strong>
        <span>
          {words} words · ~{scriptMinutes(words)} min
        </span>
      </div>
      <p className="status">Edits remain open until you choose Save project.</p>
      <div className="editor">
        {project.script.map((section, index) => (
          <article key={section.id}>
            <div className="sectionhead">
              <span>
                {twoDigits(index + 1)} / {section.kind.toUpperCase()}
              </span>
              <button
                type="button"
                className="lock"
                onClick={() => changeSection(changeProject, section.id, (latest) => ({ ...latest, locked: !latest.locked }), false)}
              >
                {section.locked ? "● Locked" : "○ Unlocked"}
              </button>
            </div>
            <input type="text" readOnly aria-label={`${section.kind} title`} value={section.title} />
            <textarea
              aria-label={`${section.kind} content`}
              value={section.content}
              onChange={(event) => {
                const content = event.target.value;
                // Every change of the field counts as one revision.
                changeSection(changeProject, section.id, (latest) => ({ ...latest, content, version: latest.version + 1 }), true);
              }}
            />
            <footer>
              <span>Version {section.version}</span>
              <span>{section.locked ? "Protected from edits" : "Editable"}</span>
            </footer>
          </article>
        ))}
      </div>
    </>
  );
}
