// A failing page function raises an error object that carries one sentence for the creator.

export class PageError extends Error {
  constructor(message: string) {
    super(message);
    this.name = "PageError";
  }
}

export function fail(message: string): never {
  throw new PageError(message);
}

/** The text of a failure: an error's message, or a plain-text rejection as it came. */
export function failureText(reason: unknown): string {
  if (reason instanceof Error) return reason.message;
  if (typeof reason === "string") return reason;
  return String(reason);
}
