// Shows one studio room over a project held the way the shell holds it: every change is a
// function of the latest project, and the host records each project it was given.
import { useReducer, useRef, type ReactElement } from "react";
import type { Project } from "../records/schemas";
import type { ChangeProject, StudioRoom } from "./studio-logic";

export interface RoomHostProps {
  initial: Project;
  room(props: { project: Project; changeProject: ChangeProject; onOpenRoom(room: StudioRoom): void }): ReactElement;
  /** Called with every project the room produced, in order. */
  onChange?(project: Project): void;
  onOpenRoom?(room: StudioRoom): void;
  /** Lets a test change the project from outside the room, as another room would. */
  expose?(change: ChangeProject): void;
}

export function RoomHost({ initial, room, onChange, onOpenRoom = () => undefined, expose }: RoomHostProps) {
  const latest = useRef(initial);
  const [, rerender] = useReducer((count: number) => count + 1, 0);
  const changeProject: ChangeProject = (update) => {
    const next = update(latest.current);
    if (next === latest.current) return;
    latest.current = next;
    onChange?.(next);
    rerender();
  };
  const project = latest.current;
  expose?.(changeProject);
  return room({ project, changeProject, onOpenRoom });
}
