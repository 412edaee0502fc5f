// @vitest-environment jsdom
import { afterEach, expect, it, vi } from "vitest";
import { downloadTextFile } from "./project-file";

afterEach(() => {
  vi.restoreAllMocks();
  vi.useRealTimers();
});

it("offers the text as a named download and releases the object URL later", async () => {
  vi.useFakeTimers();
  const blobs: Blob[] = [];
  URL.createObjectURL = vi.fn((blob: Blob) => {
    blobs.push(blob);
    return "blob:project";
  });
  URL.revokeObjectURL = vi.fn();
  const clicked: HTMLAnchorElement[] = [];
  vi.spyOn(HTMLAnchorElement.prototype, "click").mockImplementation(function (this: HTMLAnchorElement) {
    clicked.push(this);
  });

  downloadTextFile("My-Story.quorvane", '{\n  "a": 1\n}', "application/json");

  expect(clicked).toHaveLength(1);
  expect(clicked[0]?.download).toBe("My-Story.quorvane");
  expect(clicked[0]?.href).toBe("blob:project");
  expect(document.querySelectorAll("a")).toHaveLength(0);
  expect(blobs[0]?.type).toBe("application/json");
  expect(await blobs[0]?.text()).toBe('{\n  "a": 1\n}');
  expect(URL.revokeObjectURL).not.toHaveBeenCalled();
  vi.runAllTimers();
  expect(URL.revokeObjectURL).toHaveBeenCalledWith("blob:project");
});
