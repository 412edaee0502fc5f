// An in-memory stand-in for the native side, shared by the page tests: the project and library
// commands with the native ordering and texts, credential flags, season-outline files, scripted
// replies, injected rejections and a log of every call.
import type { CommandBridge } from "../bridge/command-bridge";

export interface FakeCall {
  name: string;
  /** The argument record exactly as the page passed it (a deep copy taken at the call). */
  args: Record<string, unknown>;
}

export interface FakeDownload {
  fileName: string;
  text: string;
  mimeType: string;
}

export interface StoredProjectRow {
  id: string;
  name: string;
  schemaVersion: number;
  payload: unknown;
  updatedAt: string;
}

export interface StoredLibraryRow {
  id: string;
  kind: string;
  parentId: string | null;
  name: string;
  schemaVersion: number;
  payload: unknown;
  updatedAt: string;
}

export interface FakeCredentials {
  openai: boolean;
  runware: boolean;
  runpod: boolean;
  youtubeClient: boolean;
}

/** A scripted answer: a reply value, or a function of the (JSON-decoded) arguments that may throw or reject. */
export type FakeHandler = (args: Record<string, unknown>) => unknown;

type Script = { kind: "reply"; handler: FakeHandler } | { kind: "reject"; reason: unknown };

const SAVED_LIBRARY_ITEM = "Saved to the private Quorvane library";

/** Code-point order, which is the byte order of UTF-8 text as the library database compares it. */
export function compareStoredText(a: string, b: string): number {
  const left = Array.from(a);
  const right = Array.from(b);
  for (let i = 0; i < Math.min(left.length, right.length); i += 1) {
    const delta = left[i]!.codePointAt(0)! - right[i]!.codePointAt(0)!;
    if (delta !== 0) return delta;
  }
  return left.length - right.length;
}

/** The library's list order: `updatedAt` text descending, then name ascending. */
function byNativeOrder(a: { updatedAt: string; name: string }, b: { updatedAt: string; name: string }): number {
  return compareStoredText(b.updatedAt, a.updatedAt) || compareStoredText(a.name, b.name);
}

/** The store hands payloads back with every object's members in ascending key order. */
export function sortKeysDeep(value: unknown): unknown {
  if (Array.isArray(value)) return value.map(sortKeysDeep);
  if (value !== null && typeof value === "object") {
    const source = value as Record<string, unknown>;
    return Object.fromEntries(
      Object.keys(source)
        .sort(compareStoredText)
        .map((key) => [key, sortKeysDeep(source[key])]),
    );
  }
  return value;
}

function jsonCopy<T>(value: T): T {
  return value === undefined ? value : (JSON.parse(JSON.stringify(value)) as T);
}

function nameList(keys: readonly string[]): string {
  if (keys.length === 1) return `\`${keys[0]}\``;
  if (keys.length === 2) return `\`${keys[0]}\` or \`${keys[1]}\``;
  return `one of ${keys.map((key) => `\`${key}\``).join(", ")}`;
}

function utf8Length(text: string): number {
  return new TextEncoder().encode(text).length;
}

export class FakeNativeBridge implements CommandBridge {
  /** False simulates the browser preview. */
  installed = true;
  readonly calls: FakeCall[] = [];
  readonly downloads: FakeDownload[] = [];
  readonly projects = new Map<string, StoredProjectRow>();
  /** Earlier payloads of replaced projects, oldest first. */
  readonly projectBackups: { id: string; payload: unknown }[] = [];
  readonly libraryItems = new Map<string, StoredLibraryRow>();
  readonly credentials: FakeCredentials = { openai: false, runware: false, runpod: false, youtubeClient: false };
  /** Text files that read_season_outline can read, by path. */
  readonly files = new Map<string, string>();
  libraryPath = "/home/creator/.local/share/com.quorvane.studio/quorvane.sqlite3";

  private readonly once = new Map<string, Script[]>();
  private readonly always = new Map<string, Script>();

  constructor(options: { installed?: boolean } = {}) {
    if (options.installed !== undefined) this.installed = options.installed;
  }

  isInstalledApp(): boolean {
    return this.installed;
  }

  /** Answers every later call of the command with this value (or the function's result). */
  reply(name: string, answer: unknown): this {
    this.always.set(name, { kind: "reply", handler: asHandler(answer) });
    return this;
  }

  /** Answers the next call of the command; queued answers are used before `reply` ones. */
  replyOnce(name: string, answer: unknown): this {
    this.queue(name).push({ kind: "reply", handler: asHandler(answer) });
    return this;
  }

  /**
   * Answers the next call of the command with this value only once the returned function is
   * called: the call stays open meanwhile, as a long native command does.
   */
  holdOnce(name: string, answer: unknown): () => void {
    let release!: () => void;
    const gate = new Promise<void>((resolve) => (release = resolve));
    this.replyOnce(name, async () => {
      await gate;
      return answer;
    });
    return release;
  }

  /** Rejects every later call of the command with this reason (a plain text, like the native side). */
  reject(name: string, reason: unknown): this {
    this.always.set(name, { kind: "reject", reason });
    return this;
  }

  rejectOnce(name: string, reason: unknown): this {
    this.queue(name).push({ kind: "reject", reason });
    return this;
  }

  callsOf(name: string): FakeCall[] {
    return this.calls.filter((call) => call.name === name);
  }

  /** A FileDownload that records the download instead of offering it. */
  readonly download = (fileName: string, text: string, mimeType: string): void => {
    this.downloads.push({ fileName, text, mimeType });
  };

  async invoke(name: string, args: Record<string, unknown> = {}): Promise<unknown> {
    this.calls.push({ name, args: structuredClone(args) });
    if (!this.installed) {
      throw new Error(`Command ${name} was called in the browser preview`);
    }
    // The window passes arguments as JSON: keys holding undefined vanish, values are copied.
    const decoded = jsonCopy(args);
    await Promise.resolve();
    const script = this.queue(name).shift() ?? this.always.get(name);
    if (script !== undefined) {
      if (script.kind === "reject") throw script.reason;
      return jsonCopy(await script.handler(decoded));
    }
    const builtIn = this.builtIns[name];
    if (builtIn === undefined) throw `Command ${name} not found`;
    return jsonCopy(builtIn(decoded));
  }

  private queue(name: string): Script[] {
    let queued = this.once.get(name);
    if (queued === undefined) {
      queued = [];
      this.once.set(name, queued);
    }
    return queued;
  }

  private readonly builtIns: Record<string, FakeHandler> = {
    list_projects: () =>
      [...this.projects.values()]
        .sort(byNativeOrder)
        .map(({ id, name, schemaVersion, updatedAt }) => ({ id, name, schemaVersion, updatedAt })),
    load_project: (args) => {
      const row = this.projects.get(String(args.id));
      if (row === undefined) throw "Project was not found";
      return { id: row.id, name: row.name, schemaVersion: row.schemaVersion, payload: sortKeysDeep(row.payload), updatedAt: row.updatedAt };
    },
    save_project: (args) => {
      const input = readRecord(args, "project", "save_project", ["id", "name", "schemaVersion", "payload", "updatedAt"], []);
      const id = String(input.id);
      if (id.trim() === "" || String(input.name).trim() === "") throw "Project id and name are required";
      if (input.schemaVersion !== 1) throw "Unsupported project schema version";
      const existing = this.projects.get(id);
      if (existing !== undefined) this.projectBackups.push({ id, payload: existing.payload });
      this.projects.set(id, {
        id,
        name: String(input.name),
        schemaVersion: 1,
        payload: input.payload,
        updatedAt: String(input.updatedAt),
      });
      return this.libraryPath;
    },
    list_library_items: (args) => {
      const kind = args.kind;
      if (kind !== "series" && kind !== "episode") throw "Library item kind must be series or episode";
      const parentId = typeof args.parentId === "string" ? args.parentId : undefined;
      return [...this.libraryItems.values()]
        .filter((row) => row.kind === kind && (parentId === undefined || row.parentId === parentId))
        .sort(byNativeOrder)
        .map(({ id, kind: itemKind, parentId: parent, name, schemaVersion, updatedAt }) => ({
          id,
          kind: itemKind,
          parentId: parent,
          name,
          schemaVersion,
          updatedAt,
        }));
    },
    load_library_item: (args) => {
      const row = this.libraryItems.get(String(args.id));
      if (row === undefined) throw "Library item was not found";
      return { ...row, payload: sortKeysDeep(row.payload) };
    },
    save_library_item: (args) => {
      const item = readRecord(
        args,
        "item",
        "save_library_item",
        ["id", "kind", "parentId", "name", "schemaVersion", "payload", "updatedAt"],
        ["parentId"],
      );
      const id = String(item.id);
      const name = String(item.name);
      const parentId = typeof item.parentId === "string" ? item.parentId : null;
      if (id.trim() === "" || id.length > 128) throw "Library item id must contain between 1 and 128 characters";
      if (item.kind !== "series" && item.kind !== "episode") throw "Library item kind must be series or episode";
      if (name.trim() === "" || name.length > 200) throw "Library item name must contain between 1 and 200 characters";
      if (item.schemaVersion !== 1) throw "Unsupported library item schema version";
      if (item.kind === "episode" && (parentId === null || parentId === "")) throw "Episode requires a series id";
      if (item.kind === "series" && parentId !== null) throw "Series must not have a parent id";
      this.libraryItems.set(id, {
        id,
        kind: item.kind,
        parentId,
        name,
        schemaVersion: 1,
        payload: item.payload,
        updatedAt: String(item.updatedAt),
      });
      return SAVED_LIBRARY_ITEM;
    },
    read_season_outline: (args) => {
      const path = String(args.path);
      const text = this.files.get(path);
      if (text === undefined) throw "Could not inspect season outline: No such file or directory (os error 2)";
      const bytes = utf8Length(text);
      if (bytes < 1 || bytes > 1_048_576) throw "Season outline must contain between 1 byte and 1 MB";
      if (!/\.(txt|md|markdown)$/i.test(path)) throw "Choose a .txt, .md, or .markdown season outline";
      return text;
    },
    check_openai_api_key: () => ({ configured: this.credentials.openai }),
    check_runware_api_key: () => ({ configured: this.credentials.runware }),
    check_youtube_oauth_client: () => ({ configured: this.credentials.youtubeClient }),
    check_runpod_api_key: () => ({ apiKeyConfigured: this.credentials.runpod }),
    store_openai_api_key: (args) => {
      const key = String(args.apiKey).trim();
      if (utf8Length(key) < 20 || !key.startsWith("sk-") || /\s/.test(key)) throw "OpenAI API key format is invalid";
      this.credentials.openai = true;
      return null;
    },
    store_runware_api_key: (args) => this.storeKey(args, "runware", "Runware API key"),
    store_runpod_api_key: (args) => this.storeKey(args, "runpod", "Runpod API key"),
    store_youtube_oauth_client: (args) => {
      const id = String(args.clientId).trim();
      const secret = String(args.clientSecret).trim();
      if (utf8Length(id) < 12 || utf8Length(id) > 2048 || /\s/.test(id)) throw "YouTube OAuth client id is not valid";
      if (utf8Length(secret) < 8 || utf8Length(secret) > 2048) throw "YouTube OAuth client secret is not valid";
      this.credentials.youtubeClient = true;
      return null;
    },
    delete_openai_api_key: () => this.deleteKey("openai", "Could not delete the OpenAI API key from the credential vault"),
    delete_runware_api_key: () => this.deleteKey("runware", "Could not delete Runware API key from the credential vault"),
    delete_runpod_api_key: () => this.deleteKey("runpod", "Could not delete Runpod API key from the credential vault"),
    delete_youtube_oauth_client: () =>
      this.deleteKey("youtubeClient", "Could not delete YouTube OAuth client id from the credential vault"),
  };

  private storeKey(args: Record<string, unknown>, flag: "runware" | "runpod", label: string): null {
    const key = String(args.apiKey).trim();
    if (utf8Length(key) < 16 || utf8Length(key) > 2048 || /\s/.test(key)) throw `${label} is not valid`;
    this.credentials[flag] = true;
    return null;
  }

  private deleteKey(flag: keyof FakeCredentials, failure: string): null {
    if (!this.credentials[flag]) throw failure;
    this.credentials[flag] = false;
    return null;
  }
}

function asHandler(answer: unknown): FakeHandler {
  return typeof answer === "function" ? (answer as FakeHandler) : () => answer;
}

/**
 * Reads an argument record that refuses undeclared keys, with the bridge's texts: undeclared keys
 * are seen in byte order before missing ones.
 */
function readRecord(
  args: Record<string, unknown>,
  argument: string,
  command: string,
  declared: readonly string[],
  optional: readonly string[],
): Record<string, unknown> {
  const invalid = (detail: string) => `invalid args \`${argument}\` for command \`${command}\`: ${detail}`;
  const value = args[argument];
  if (value === null || typeof value !== "object" || Array.isArray(value)) {
    throw invalid(`invalid type: ${value === null ? "null" : typeof value}, expected a record`);
  }
  const record = value as Record<string, unknown>;
  for (const key of Object.keys(record).sort(compareStoredText)) {
    if (!declared.includes(key)) throw invalid(`unknown field \`${key}\`, expected ${nameList(declared)}`);
  }
  for (const key of declared) {
    if (!optional.includes(key) && !(key in record)) throw invalid(`missing field \`${key}\``);
  }
  return record;
}
