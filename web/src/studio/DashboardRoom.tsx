// The open project's start page: a way on to the script and the production rooms.
import type { Project } from "../records/schemas";
import { StickFigure } from "./PlaceholderRoom";
import { twoDigits, type StudioRoom } from "./studio-logic";

const PRODUCTION_ROOMS: readonly StudioRoom[] = ["Script", "Character", "Storyboard", "Voice", "Timeline", "Thumbnail"];

export interface DashboardRoomProps {
  project: Project;
  onOpenRoom(room: StudioRoom): void;
}

export function DashboardRoom({ project, onOpenRoom }: DashboardRoomProps) {
  return (
    <>
      <section className="welcome">
        <div>
          <span className="tag">LOCAL-FIRST PROJECT</span>
          <h2>
            Shape the story.
            <br />
            Keep the decisions.
          </h2>
          <p>Continue writing your script, review your project, or save a portable project file before moving into production.</p>
          <button type="button" onClick={() => onOpenRoom("Script")}>
            Continue production →
          </button>
        </div>
        <StickFigure words />
      </section>
      <h3>Production rooms</h3>
      <div className="roomgrid">
        {PRODUCTION_ROOMS.map((room, index) => (
          <button type="button" className="room" key={room} onClick={() => onOpenRoom(room)}>
            <span>{twoDigits(index + 1)}</span>
            <strong>{room}</strong>
            <small>{room === "Script" ? "Available" : "Planned for a later build"}</small>
          </button>
        ))}
      </div>
      <div className="activity">
        <span>Project health</span>
        <span>Explicit save</span>
        <span>Private local library</span>
        <span>No cloud upload</span>
        <span>{project.script.length} script sections</span>
      </div>
    </>
  );
}
