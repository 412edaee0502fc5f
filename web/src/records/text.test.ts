import { describe, expect, it } from "vitest";

import { cutToUtf16Limit } from "./text";

/** A lone surrogate makes encodeURIComponent throw. */
function wellFormed(text: string): boolean {
  try {
    encodeURIComponent(text);
    return true;
  } catch {
    return false;
  }
}

describe("cutToUtf16Limit", () => {
  it.each([
    ["short text stays whole", "abc", 5, "abc"],
    ["exact fit stays whole", "abcde", 5, "abcde"],
    ["plain text is cut at the limit", "abcdef", 4, "abcd"],
    ["an emoji across the limit goes whole", "ab😀cd", 3, "ab"],
    ["an emoji ending at the limit stays", "ab😀cd", 4, "ab😀"],
    ["a limit of zero", "😀", 0, ""],
    ["a limit of one before an emoji", "😀x", 1, ""],
  ])("%s", (_name, text, limit, expected) => {
    const cut = cutToUtf16Limit(text, limit);
    expect(cut).toBe(expected);
    expect(cut.length).toBeLessThanOrEqual(limit);
    expect(wellFormed(cut)).toBe(true);
  });
});
