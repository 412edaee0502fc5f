// The project file: the JSON of one validated Project, indented by two spaces, named *.quorvane.
import { parseProject } from "../records/parse";
import type { Project } from "../records/schemas";
import { PageError } from "../records/errors";

export const PROJECT_FILE_EXTENSION = ".quorvane";
export const PROJECT_FILE_MIME_TYPE = "application/json";
/** A project file is read only when its text takes at most 5 MiB of UTF-8. */
export const PROJECT_FILE_MAX_BYTES = 5 * 1024 * 1024;

export const PROJECT_TOO_LARGE = "This project is larger than the 5 MB safety limit.";
export const PROJECT_FILE_INVALID = "This file is not a valid Quorvane project.";

/** The project file text: the validated record, keys in record order, no trailing line break. */
export function serializeProject(project: unknown): string {
  return JSON.stringify(parseProject(project), null, 2);
}

/** The number of bytes the text takes in UTF-8 (a lone surrogate counts as its 3-byte replacement). */
export function utf8ByteLength(text: string): number {
  let bytes = 0;
  for (let i = 0; i < text.length; i += 1) {
    const unit = text.charCodeAt(i);
    if (unit < 0x80) bytes += 1;
    else if (unit < 0x800) bytes += 2;
    else if (unit >= 0xd800 && unit <= 0xdbff && i + 1 < text.length) {
      const next = text.charCodeAt(i + 1);
      if (next >= 0xdc00 && next <= 0xdfff) {
        bytes += 4;
        i += 1;
      } else bytes += 3;
    } else bytes += 3;
  }
  return bytes;
}

export function readProjectFile(text: string): Project {
  if (utf8ByteLength(text) > PROJECT_FILE_MAX_BYTES) throw new PageError(PROJECT_TOO_LARGE);
  try {
    return parseProject(JSON.parse(text));
  } catch {
    throw new PageError(PROJECT_FILE_INVALID);
  }
}

/** The download name of a project: ASCII letters, digits, hyphens and underscores, at most 64, + ".quorvane". */
export function projectFileName(name: string): string {
  const kept = name
    .trim()
    .replace(/[^A-Za-z0-9_\- ]/g, "")
    .replace(/\s+/g, "-")
    .slice(0, 64);
  return `${kept === "" ? "untitled" : kept}${PROJECT_FILE_EXTENSION}`;
}

/** Offers a text as a file download (the browser preview's way of saving a project). */
export type FileDownload = (fileName: string, text: string, mimeType: string) => void;

export const downloadTextFile: FileDownload = (fileName, text, mimeType) => {
  const url = URL.createObjectURL(new Blob([text], { type: mimeType }));
  const link = document.createElement("a");
  link.href = url;
  link.download = fileName;
  link.rel = "noopener";
  link.style.display = "none";
  document.body.append(link);
  link.click();
  link.remove();
  // Revoking at once can cancel the download in some engines.
  setTimeout(() => URL.revokeObjectURL(url), 10_000);
};
