// The FFmpeg path that the creator chose, kept in the web view's local storage. Every command
// with an optional `ffmpegPath` receives it; without one the native side locates FFmpeg itself.

export const FFMPEG_PATH_STORAGE_KEY = "quorvane.ffmpegPath";

export type KeyValueStorage = Pick<Storage, "getItem" | "setItem" | "removeItem">;

/** The web view's persistent storage, or undefined where the page has none (tests, locked-down browsers). */
export function browserStorage(): KeyValueStorage | undefined {
  try {
    return globalThis.localStorage ?? undefined;
  } catch {
    return undefined;
  }
}

/** The stored FFmpeg path, or undefined when it is unset or blank (sent as no path). */
export function readFfmpegPath(storage: KeyValueStorage | undefined = browserStorage()): string | undefined {
  const stored = storage?.getItem(FFMPEG_PATH_STORAGE_KEY);
  return stored !== null && stored !== undefined && stored.trim() !== "" ? stored : undefined;
}
