// The clock and identifier source of the page records.

/** The current moment as ISO-8601 UTC text with milliseconds, e.g. 2026-01-02T03:04:05.678Z. */
export function nowIso(): string {
  return new Date().toISOString();
}

/** A random version-4 UUID. */
export function newId(): string {
  const source = globalThis.crypto;
  // randomUUID exists only in secure contexts; the app's own scheme may not count as one.
  if (typeof source.randomUUID === "function") return source.randomUUID();
  const bytes = source.getRandomValues(new Uint8Array(16));
  bytes[6] = (bytes[6]! & 0x0f) | 0x40;
  bytes[8] = (bytes[8]! & 0x3f) | 0x80;
  const hex = Array.from(bytes, (byte) => byte.toString(16).padStart(2, "0")).join("");
  return `${hex.slice(0, 8)}-${hex.slice(8, 12)}-${hex.slice(12, 16)}-${hex.slice(16, 20)}-${hex.slice(20)}`;
}
