// The Library: create a series, import a season outline, open a saved series.
import { useState, type FormEvent } from "react";
import type { LibraryItemSummary } from "../bridge/library";
import { useBridge } from "./bridge-context";

export interface LibraryPageProps {
  items: readonly LibraryItemSummary[];
  onCreate: (name: string) => unknown;
  onImport: () => unknown;
  onOpen: (id: string) => unknown;
}

/** A stored time stamp as the creator's own date and time; an unreadable one as it was stored. */
function localDateTime(stamp: string): string {
  const date = new Date(stamp);
  return Number.isNaN(date.getTime()) ? stamp : date.toLocaleString();
}

export function LibraryPage({ items, onCreate, onImport, onOpen }: LibraryPageProps) {
  const installed = useBridge().isInstalledApp();
  const [name, setName] = useState("");

  const submit = (event: FormEvent) => {
    event.preventDefault();
    if (name.trim() === "") return;
    // The field empties once the call has settled, whether or not the series was made.
    void Promise.resolve()
      .then(() => onCreate(name))
      .catch(() => undefined)
      .finally(() => setName(""));
  };

  return (
    <div className="autopilot-page">
      <section className="autopilot-hero">
        <span className="tag">SERIES-FIRST PRODUCTION</span>
        <h2>One world. A growing cast. Episodes made from a sentence.</h2>
        <p>
          The series bible keeps every recurring character, visual rule, audience choice, and YouTube destination
          consistent across future episodes.
        </p>
      </section>
      <div className="autopilot-grid">
        <form className="autopilot-card create-series-card" onSubmit={submit}>
          <span>NEW SERIES</span>
          <h3>What should we build?</h3>
          <label>
            Series name
            <input value={name} placeholder="Tiny Bravery" onChange={(event) => setName(event.target.value)} />
          </label>
          <button type="submit" className="primary" disabled={name.trim() === ""}>
            Create series →
          </button>
          <button type="button" className="secondary" disabled={!installed} onClick={() => void onImport()}>
            Import season outline…
          </button>
          <small>Imports a structured .txt or Markdown season and creates every episode in one pass.</small>
        </form>
        <section className="autopilot-card series-list-card">
          <span>YOUR SERIES</span>
          <h3>{items.length === 0 ? "No saved series yet" : `${items.length} saved series`}</h3>
          <div className="series-list">
            {items.map((item) => (
              <button type="button" key={item.id} onClick={() => void onOpen(item.id)}>
                <strong>{item.name}</strong>
                <span>{localDateTime(item.updatedAt)}</span>
                <span>Open →</span>
              </button>
            ))}
          </div>
        </section>
      </div>
    </div>
  );
}
