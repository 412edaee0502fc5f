import { describe, expect, it } from "vitest";
import {
  PROJECT_FILE_INVALID,
  PROJECT_FILE_MAX_BYTES,
  PROJECT_TOO_LARGE,
  projectFileName,
  readProjectFile,
  serializeProject,
  utf8ByteLength,
} from "./project-file";
import { projectFixture } from "../testing/fixtures";
import { PageError } from "../records/errors";

describe("projectFileName", () => {
  it.each([
    ["  My Story: Part 2!  ", "My-Story-Part-2.quorvane"],
    ["???", "untitled.quorvane"],
    ["", "untitled.quorvane"],
    ["a".repeat(80), `${"a".repeat(64)}.quorvane`],
    ["a_b-c", "a_b-c.quorvane"],
    ["Café Crème", "Caf-Crme.quorvane"],
    ["Ünïcödé", "ncd.quorvane"],
    ["two   spaces", "two-spaces.quorvane"],
    ["tab\there", "tabhere.quorvane"],
  ])("%j gives %s", (name, fileName) => {
    expect(projectFileName(name)).toBe(fileName);
  });
});

describe("project file", () => {
  it("is the parsed project, indented by two spaces, without a trailing line break or unknown keys", () => {
    const text = serializeProject({ ...projectFixture(), legacy: 1 });
    expect(text).toBe(JSON.stringify(readProjectFile(text), null, 2));
    expect(text.startsWith('{\n  "schemaVersion": 1,\n  "id": "project-1",')).toBe(true);
    expect(text.endsWith("}")).toBe(true);
    expect(text).not.toContain("legacy");
  });

  it("opens a file with an unknown key and writes it back without that key", () => {
    const opened = readProjectFile(JSON.stringify({ extra: true, ...projectFixture() }));
    expect(opened).toEqual(projectFixture());
    expect(serializeProject(opened)).not.toContain("extra");
  });

  it("reads a text of exactly 5 MiB and refuses one byte more before parsing", () => {
    const base = serializeProject(projectFixture());
    const exact = base + " ".repeat(PROJECT_FILE_MAX_BYTES - base.length);
    expect(utf8ByteLength(exact)).toBe(5_242_880);
    expect(readProjectFile(exact).name).toBe("The Keeper");
    expect(() => readProjectFile(`${exact} `)).toThrow(PROJECT_TOO_LARGE);
    // The size check comes first: an oversized text that is not even JSON gets the size message.
    expect(() => readProjectFile("{".repeat(PROJECT_FILE_MAX_BYTES + 1))).toThrow(PROJECT_TOO_LARGE);
  });

  it("counts UTF-8 bytes, not UTF-16 units", () => {
    const accented = "é".repeat(PROJECT_FILE_MAX_BYTES / 2);
    const text = serializeProject(projectFixture({ name: accented }));
    expect(text.length).toBeLessThan(PROJECT_FILE_MAX_BYTES);
    expect(() => readProjectFile(text)).toThrow(PROJECT_TOO_LARGE);
    for (const sample of ["abc", "é", "€", "\u{1F600}", "\ud800x", "x\udfff", ""]) {
      expect(utf8ByteLength(sample)).toBe(new TextEncoder().encode(sample).length);
    }
  });

  it.each([
    ["a syntax error", "{ not json"],
    ["schema version 2", JSON.stringify({ ...projectFixture(), schemaVersion: 2 })],
    ["no name", JSON.stringify({ ...projectFixture(), name: undefined })],
    ["a JSON null", "null"],
  ])("refuses %s with the fixed sentence", (_case, text) => {
    expect(() => readProjectFile(text)).toThrow(new PageError(PROJECT_FILE_INVALID));
  });
});
