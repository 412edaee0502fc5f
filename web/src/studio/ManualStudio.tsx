// The manual studio: one project at a time, room by room. The shell owns the project and its
// unsaved flag; rooms change it only through `changeProject`, and nothing is stored until the
// creator saves.
import { useEffect, useRef, useState, type ReactNode } from "react";
import { listSavedProjects, reopenProject, saveProjectRecord, type ProjectSummary } from "../bridge/library";
import { downloadTextFile, readProjectFile, type FileDownload } from "../bridge/project-file";
import { createProject } from "../production/builders";
import { nowIso } from "../records/clock";
import type { Project } from "../records/schemas";
import { z } from "../zod-setup";
import { useBridge } from "../producer/bridge-context";
import { useOpensAtTop } from "../producer/opens-at-top";
import { DashboardRoom } from "./DashboardRoom";
import { GenerateRoom } from "./GenerateRoom";
import { OpenAIProviderCard } from "./OpenAIProviderCard";
import { PlaceholderRoom } from "./PlaceholderRoom";
import { ProjectsRoom } from "./ProjectsRoom";
import { QualityExportRoom } from "./QualityExportRoom";
import { ScriptRoom } from "./ScriptRoom";
import { StoryDirectorRoom } from "./StoryDirectorRoom";
import {
  roomsWithoutProject,
  stageBarLabels,
  stageDone,
  studioRooms,
  type ChangeProject,
  type StudioRoom,
} from "./studio-logic";

export const STUDIO_TEXT = {
  initial: "Create or open a project to begin.",
  libraryUnavailable: "The local project library could not be opened.",
  created: "New project — save it to keep your work.",
  openFailed: "Could not open this project.",
  reopenFailed: "Could not reopen this project.",
  savedToLibrary: "Saved to your private Quorvane project library.",
  savedListStale: "Saved to your private library. The project list will refresh next time Quorvane opens.",
  saveFailed: "Save failed. Your edits are still open.",
  needsProject: "Create or open a project first",
} as const;

export interface ManualStudioProps {
  /** How the browser preview offers a saved project file (tests record it instead). */
  download?: FileDownload;
}

interface Session {
  project: Project | null;
  unsaved: boolean;
}

/** A validation error's message is shown as it is; anything else gets the operation's sentence. */
function validationMessage(reason: unknown): string | undefined {
  return reason instanceof z.ZodError ? reason.message : undefined;
}

export function ManualStudio({ download = downloadTextFile }: ManualStudioProps) {
  const bridge = useBridge();
  const [room, setRoom] = useState<StudioRoom>("Projects");
  const [session, setSession] = useState<Session>({ project: null, unsaved: false });
  // The session as it stands now, for edits and answers that land after the render they came from.
  const latest = useRef<Session>(session);
  const [saveState, setSaveState] = useState<string>(STUDIO_TEXT.initial);
  const [savedProjects, setSavedProjects] = useState<ProjectSummary[]>([]);

  const commit = (next: Session) => {
    latest.current = next;
    setSession(next);
  };

  const changeProject: ChangeProject = (update) => {
    const current = latest.current.project;
    if (current === null) return;
    const next = update(current);
    if (next !== current) commit({ project: next, unsaved: true });
  };

  const readList = async (): Promise<void> => {
    setSavedProjects(await listSavedProjects(bridge));
  };

  // Strict mode runs effects twice; the list is still read once per visit.
  const started = useRef(false);
  useEffect(() => {
    if (started.current) return;
    started.current = true;
    readList().catch(() => setSaveState(STUDIO_TEXT.libraryUnavailable));
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);

  const create = (name: string) => {
    let project: Project;
    try {
      project = createProject(name);
    } catch {
      return;
    }
    commit({ project, unsaved: true });
    setSaveState(STUDIO_TEXT.created);
    setRoom("Script");
  };

  const openFile = async (file: File) => {
    try {
      const project = readProjectFile(await file.text());
      commit({ project, unsaved: false });
      setSaveState(`Opened ${file.name}`);
      setRoom("Dashboard");
    } catch (reason) {
      const message = reason instanceof Error ? reason.message : "";
      setSaveState(message !== "" ? message : STUDIO_TEXT.openFailed);
      readList().catch(() => undefined);
    }
  };

  const reopen = async (id: string) => {
    try {
      const project = await reopenProject(bridge, id);
      commit({ project, unsaved: false });
      setSaveState(`Opened ${project.name} from your local library.`);
      setRoom("Dashboard");
    } catch (reason) {
      setSaveState(validationMessage(reason) ?? STUDIO_TEXT.reopenFailed);
    }
  };

  const save = async () => {
    const current = latest.current.project;
    if (current === null) return;
    const copy: Project = { ...current, updatedAt: nowIso() };
    try {
      const result = await saveProjectRecord(bridge, copy, download);
      // Only what was stored is marked saved: edits made while the save was outstanding stay unsaved.
      if (latest.current.project === current) commit({ project: copy, unsaved: false });
      if (!result.native) {
        setSaveState(`Saved ${result.location} to your Downloads folder.`);
        return;
      }
      setSaveState(STUDIO_TEXT.savedToLibrary);
      try {
        await readList();
      } catch {
        setSaveState(STUDIO_TEXT.savedListStale);
      }
    } catch (reason) {
      setSaveState(validationMessage(reason) ?? STUDIO_TEXT.saveFailed);
    }
  };

  const { project, unsaved } = session;
  const projectsRoom = (
    <ProjectsRoom
      project={project}
      savedProjects={savedProjects}
      saveState={saveState}
      unsaved={unsaved}
      onCreate={create}
      onOpenFile={(file) => void openFile(file)}
      onReopen={(id) => void reopen(id)}
      onSave={() => void save()}
    />
  );
  const roomOpen = (name: StudioRoom) => project !== null || roomsWithoutProject.has(name);
  const shown: StudioRoom = roomOpen(room) ? room : "Projects";
  const main = useRef<HTMLElement>(null);
  useOpensAtTop(shown, main);

  // Quality and Export are one room: one element in one place, so switching keeps its state.
  const qualityExport = shown === "Quality" || shown === "Export";

  let workspace: ReactNode = null;
  if (project === null) {
    workspace = projectsRoom;
  } else if (!qualityExport) {
    switch (shown) {
      case "Dashboard":
        workspace = <DashboardRoom project={project} onOpenRoom={setRoom} />;
        break;
      case "Projects":
        workspace = projectsRoom;
        break;
      case "Story Director":
        workspace = <StoryDirectorRoom project={project} changeProject={changeProject} onOpenRoom={setRoom} />;
        break;
      case "Script":
        workspace = <ScriptRoom project={project} changeProject={changeProject} />;
        break;
      case "Generate":
        workspace = <GenerateRoom project={project} changeProject={changeProject} onOpenRoom={setRoom} />;
        break;
      case "Providers":
        workspace = <OpenAIProviderCard />;
        break;
      default:
        workspace = <PlaceholderRoom title={shown} />;
    }
  }

  return (
    <div className="studio">
      <aside>
        <div className="logo">
          <span aria-hidden="true">◯</span> Quorvane
        </div>
        <div className="projectmini">
          <span>ACTIVE PROJECT</span>
          <strong>{project?.name ?? "No project open"}</strong>
          <small>{project === null ? "Choose Projects to begin" : unsaved ? "Unsaved changes" : "Saved"}</small>
        </div>
        <nav aria-label="Studio rooms">
          {studioRooms.map((name) => {
            const enabled = roomOpen(name);
            return (
              <button
                type="button"
                key={name}
                className={name === shown ? "active" : undefined}
                aria-current={name === shown ? "page" : undefined}
                disabled={!enabled}
                title={enabled ? undefined : STUDIO_TEXT.needsProject}
                onClick={() => setRoom(name)}
              >
                {name}
              </button>
            );
          })}
        </nav>
      </aside>
      <main ref={main}>
        <header>
          <div>
            <small>OSTRELLE STUDIOS / {project !== null ? project.name.toUpperCase() : "PROJECT LIBRARY"}</small>
            <h1>{shown}</h1>
          </div>
          <div className="header-actions">
            <span className={unsaved ? "save-dot dirty" : "save-dot"}>{saveState}</span>
            <button type="button" disabled={project === null || !unsaved} onClick={() => void save()}>
              Save project
            </button>
          </div>
        </header>
        <ol className="stagebar" aria-label="Stages">
          {stageBarLabels.map((label, index) => (
            <li key={label} className={stageDone(project, index) ? "done" : undefined}>
              <span>{index + 1}</span> {label}
            </li>
          ))}
        </ol>
        <div className="workspace">
          {project !== null && qualityExport ? (
            <QualityExportRoom openedAs={shown as "Quality" | "Export"} project={project} changeProject={changeProject} />
          ) : (
            workspace
          )}
        </div>
      </main>
    </div>
  );
}
