// The injectable route to the native commands: the pages' wrappers take a CommandBridge, the app
// passes `appBridge` (the window's bridge) and tests pass the fake bridge of src/testing.
import { invokeCommand, isInstalledApp } from "./native";

export interface CommandBridge {
  /** True inside the studio's window; false in the browser preview, where `invoke` must not be called. */
  isInstalledApp(): boolean;
  /** One native command: resolves with its reply, rejects with its rejection unchanged. */
  invoke(name: string, args?: Record<string, unknown>): Promise<unknown>;
}

export const appBridge: CommandBridge = {
  isInstalledApp,
  invoke: (name, args = {}) => invokeCommand(name, args),
};
