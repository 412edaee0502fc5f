// The Series Bible: the canon of one series, edited on a working copy and stored on "Save series bible".
import { useEffect, useRef, useState } from "react";
import { voiceIds, type VoiceId } from "../records/enums";
import type { Character, Series } from "../records/schemas";
import { createCharacter } from "../production/builders";
import { seriesProblem } from "../records/record-problems";

export interface SeriesBiblePageProps {
  series: Series;
  onSave: (series: Series) => unknown;
}

type MadeForKidsChoice = "" | "false" | "true";

function madeForKidsChoice(value: boolean | undefined): MadeForKidsChoice {
  if (value === undefined) return "";
  return value ? "true" : "false";
}

function withMadeForKids(youtube: Series["youtube"], choice: MadeForKidsChoice): Series["youtube"] {
  const { madeForKids: _dropped, ...rest } = youtube;
  return choice === "" ? rest : { ...rest, madeForKids: choice === "true" };
}

/** aria-invalid for the control of `field`: true while that field failed the last save. */
type Marker = (field: string) => true | undefined;

function CharacterCard({
  character,
  onChange,
  marked,
}: {
  character: Character;
  onChange: (character: Character) => void;
  /** Marks the card's fields by their key within the character ("name", "role", ...). */
  marked: Marker;
}) {
  const set = <K extends keyof Character>(key: K, value: Character[K]) => onChange({ ...character, [key]: value });
  const count = character.referenceImagePaths.length;
  return (
    <article className="character-card">
      <div className="character-card-top">
        <input
          className="character-name"
          aria-label="Character name"
          aria-invalid={marked("name")}
          value={character.name}
          onChange={(event) => set("name", event.target.value)}
        />
        <label className="lock-toggle">
          <input type="checkbox" checked={character.locked} onChange={(event) => set("locked", event.target.checked)} />
          Lock canon
        </label>
      </div>
      <label>
        Story role
        <input value={character.role} aria-invalid={marked("role")} onChange={(event) => set("role", event.target.value)} />
      </label>
      <label>
        Appearance
        <textarea
          value={character.bodyProportions}
          aria-invalid={marked("bodyProportions")}
          onChange={(event) => set("bodyProportions", event.target.value)}
        />
      </label>
      <label>
        Clothing
        <input value={character.clothing} aria-invalid={marked("clothing")} onChange={(event) => set("clothing", event.target.value)} />
      </label>
      <label>
        Personality
        <textarea
          value={character.personality}
          aria-invalid={marked("personality")}
          onChange={(event) => set("personality", event.target.value)}
        />
      </label>
      <label>
        Series voice
        <select value={character.voiceId} onChange={(event) => set("voiceId", event.target.value as VoiceId)}>
          {voiceIds.map((voice) => (
            <option key={voice} value={voice}>
              {voice}
            </option>
          ))}
        </select>
      </label>
      <label>
        Canonical generation prompt
        <textarea
          placeholder="AI will create this when it plans the first episode."
          aria-invalid={marked("canonicalPrompt")}
          value={character.canonicalPrompt ?? ""}
          onChange={(event) => set("canonicalPrompt", event.target.value)}
        />
      </label>
      <p className="reference-state">
        <strong>{count}</strong> approved reference images
      </p>
    </article>
  );
}

export function SeriesBiblePage({ series, onSave }: SeriesBiblePageProps) {
  // The working copy follows the active series: a new record object (a save, an opened series, a
  // run that recorded the cast or the channel) replaces it and drops unsaved edits.
  const [source, setSource] = useState(series);
  const [copy, setCopy] = useState(series);
  const [newName, setNewName] = useState("");
  // The field that failed the last save's record checks (its sentence is the header's notice);
  // the mark stays until the creator edits the bible.
  const [invalidField, setInvalidField] = useState<string | null>(null);
  const [saves, setSaves] = useState(0);
  const page = useRef<HTMLDivElement>(null);
  if (source !== series) {
    setSource(series);
    setCopy(series);
  }
  useEffect(() => {
    if (invalidField !== null) page.current?.querySelector<HTMLElement>('[aria-invalid="true"]')?.focus();
  }, [invalidField, saves]);

  const edit = (change: (current: Series) => Series) => {
    setInvalidField(null);
    setCopy(change);
  };
  const marked: Marker = (field) => (field === invalidField ? true : undefined);
  const save = () => {
    setInvalidField(seriesProblem(copy)?.field ?? null);
    setSaves((count) => count + 1);
    void onSave(copy);
  };

  const set = <K extends keyof Series>(key: K, value: Series[K]) => edit((current) => ({ ...current, [key]: value }));
  const setYouTube = (youtube: Series["youtube"]) => set("youtube", youtube);
  const setCharacter = (index: number, character: Character) =>
    edit((current) => ({ ...current, characters: current.characters.map((c, i) => (i === index ? character : c)) }));

  const addCharacter = () => {
    if (newName.trim() === "") return;
    const character = createCharacter(newName);
    edit((current) => ({ ...current, characters: [...current.characters, character] }));
    setNewName("");
  };

  const cast = copy.characters.length;
  const privacy = copy.youtube.privacy;
  return (
    <div className="autopilot-page bible-page" ref={page}>
      <section className="autopilot-hero compact">
        <span className="tag">CANON, NOT A PROMPT HISTORY</span>
        <h2>Give the AI a world it can keep consistent.</h2>
        <p>Locked characters survive every rewrite. Unlocked entries may be refined when an episode needs stronger continuity.</p>
      </section>
      <section className="bible-settings autopilot-card">
        <label>
          Series premise
          <textarea
            placeholder="What this series is always about…"
            value={copy.premise}
            aria-invalid={marked("premise")}
            onChange={(event) => set("premise", event.target.value)}
          />
        </label>
        <label>
          Audience
          <input value={copy.audience} aria-invalid={marked("audience")} onChange={(event) => set("audience", event.target.value)} />
        </label>
        <label>
          Tone
          <input value={copy.tone} aria-invalid={marked("tone")} onChange={(event) => set("tone", event.target.value)} />
        </label>
        <label>
          Visual language
          <textarea value={copy.visualStyle} aria-invalid={marked("visualStyle")} onChange={(event) => set("visualStyle", event.target.value)} />
        </label>
        <label>
          Format
          <select value={copy.format} onChange={(event) => set("format", event.target.value as Series["format"])}>
            <option value="long-form">Long-form</option>
            <option value="shorts">Shorts</option>
          </select>
        </label>
        <label>
          Frame
          <select value={copy.aspectRatio} onChange={(event) => set("aspectRatio", event.target.value as Series["aspectRatio"])}>
            <option value="16:9">16:9</option>
            <option value="9:16">9:16</option>
            <option value="1:1">1:1</option>
          </select>
        </label>
        <label>
          YouTube visibility
          {/* A stored public visibility has no choice here: it shows blank and is kept unless changed. */}
          <select
            value={privacy === "public" ? "" : privacy}
            onChange={(event) => setYouTube({ ...copy.youtube, privacy: event.target.value as "private" | "unlisted" })}
          >
            {privacy === "public" && <option value="" disabled hidden />}
            <option value="private">Private</option>
            <option value="unlisted">Unlisted</option>
          </select>
        </label>
        <label>
          YouTube audience declaration
          <select
            value={madeForKidsChoice(copy.youtube.madeForKids)}
            onChange={(event) => setYouTube(withMadeForKids(copy.youtube, event.target.value as MadeForKidsChoice))}
          >
            <option value="">Choose before uploading…</option>
            <option value="false">No, not made for kids</option>
            <option value="true">Yes, made for kids</option>
          </select>
        </label>
        <label className="auto-advance-toggle">
          <input
            type="checkbox"
            checked={copy.youtube.autoUpload}
            onChange={(event) => setYouTube({ ...copy.youtube, autoUpload: event.target.checked })}
          />
          Upload automatically after QC
          <small>Only Private or Unlisted; public uploads are blocked.</small>
        </label>
      </section>
      <div className="bible-heading">
        <div>
          <span>RECURRING CAST</span>
          <h3>{cast === 1 ? `${cast} character` : `${cast} characters`}</h3>
        </div>
        <div className="inline-add">
          <input
            placeholder="Character name"
            value={newName}
            onChange={(event) => setNewName(event.target.value)}
            onKeyDown={(event) => {
              if (event.key === "Enter") addCharacter();
            }}
          />
          <button type="button" onClick={addCharacter}>
            Add character
          </button>
        </div>
      </div>
      <div className="character-grid">
        {cast === 0 ? (
          <div className="empty-cast">
            <strong>No cast yet.</strong>
            <p>Add someone manually or let Episode Producer design the first cast automatically.</p>
          </div>
        ) : (
          copy.characters.map((character, index) => (
            <CharacterCard
              key={character.id || index}
              character={character}
              onChange={(next) => setCharacter(index, next)}
              marked={(field) => marked(`characters.${index}.${field}`)}
            />
          ))
        )}
      </div>
      <div className="sticky-save">
        <button type="button" className="primary" onClick={save}>
          Save series bible
        </button>
      </div>
    </div>
  );
}
