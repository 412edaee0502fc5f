// The pages' one route to the native side: the bridge object that the studio's window places in
// the page's global scope before any page script runs.

/** The name of the bridge object in the page's global scope. */
export const NATIVE_BRIDGE_KEY = "__QUORVANE_BRIDGE__";

/** What the window's bridge object offers: one call per command name, one reply or one rejection. */
export interface NativeBridge {
  invoke(name: string, args: Record<string, unknown>): Promise<unknown>;
}

function nativeBridge(): NativeBridge | undefined {
  const candidate = (globalThis as Record<string, unknown>)[NATIVE_BRIDGE_KEY];
  return typeof candidate === "object" && candidate !== null ? (candidate as NativeBridge) : undefined;
}

/** True inside the studio's window, false in an ordinary browser (the browser preview). */
export function isInstalledApp(): boolean {
  return nativeBridge() !== undefined;
}

/**
 * Calls a native command. Resolves with the command's reply and rejects with the rejection as the
 * window gives it (a plain text for the studio's own commands). Never call it in the browser
 * preview: test `isInstalledApp` first.
 */
export function invokeCommand<T = unknown>(name: string, args: Record<string, unknown> = {}): Promise<T> {
  const bridge = nativeBridge();
  if (bridge === undefined) {
    return Promise.reject(new Error(`The native command ${name} is only available in the installed app.`));
  }
  return bridge.invoke(name, args) as Promise<T>;
}
