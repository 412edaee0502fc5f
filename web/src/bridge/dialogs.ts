// The window's open, save and message dialogs, reached through the shell's dialog commands.
import type { CommandBridge } from "./command-bridge";
import { invokeCommand } from "./native";

/** The shell's dialog commands (the only shell commands the window grants to the pages). */
export const DIALOG_COMMANDS = {
  open: "shell:dialog|open",
  save: "shell:dialog|save",
  message: "shell:dialog|message",
} as const;

export interface DialogFilter {
  name: string;
  extensions: string[];
}

export interface OpenDialogOptions {
  multiple?: boolean;
  directory?: boolean;
  filters?: DialogFilter[];
}

export interface SaveDialogOptions {
  defaultPath?: string;
  filters?: DialogFilter[];
}

export type MessageKind = "info" | "warning" | "error";

/** A preset name ("Ok", "OkCancel", "YesNo", "YesNoCancel") or custom labels. */
export type DialogButtons =
  | string
  | { OkCustom: string }
  | { OkCancelCustom: [string, string] }
  | { YesNoCancelCustom: [string, string, string] };

/** How callers name the buttons they want. */
export type DialogButtonsChoice =
  | string
  | { ok?: string; cancel?: string; yes?: string; no?: string };

export interface MessageDialogOptions {
  title?: string;
  kind?: MessageKind;
  buttons?: DialogButtonsChoice;
}

export interface ConfirmDialogOptions {
  title?: string;
  kind?: MessageKind;
  okLabel?: string;
  cancelLabel?: string;
}

/** The dialog commands go through the given bridge (a workspace's, or a test's), else the window's. */
function dialogCall<T>(bridge: CommandBridge | undefined, name: string, args: Record<string, unknown>): Promise<T> {
  return bridge !== undefined ? (bridge.invoke(name, args) as Promise<T>) : invokeCommand<T>(name, args);
}

/** Resolves with null when cancelled, one path, or a list of paths when `multiple` is set. */
export function openFileDialog(options: OpenDialogOptions = {}, bridge?: CommandBridge): Promise<string | string[] | null> {
  return dialogCall(bridge, DIALOG_COMMANDS.open, { options });
}

/** Resolves with the chosen path, or null when cancelled. */
export function saveFileDialog(options: SaveDialogOptions, bridge?: CommandBridge): Promise<string | null> {
  return dialogCall(bridge, DIALOG_COMMANDS.save, { options });
}

export function toDialogButtons(choice: DialogButtonsChoice | undefined): DialogButtons | undefined {
  if (choice === undefined) return undefined;
  if (typeof choice === "string") return choice;
  const { ok, cancel, yes, no } = choice;
  if (ok !== undefined && cancel !== undefined) return { OkCancelCustom: [ok, cancel] };
  if (yes !== undefined && no !== undefined && cancel !== undefined) {
    return { YesNoCancelCustom: [yes, no, cancel] };
  }
  if (ok !== undefined) return { OkCustom: ok };
  return undefined;
}

/** Resolves with the label of the pressed button ("Ok" for the preset OK button). */
export function showMessageDialog(
  message: string,
  options: MessageDialogOptions = {},
  bridge?: CommandBridge,
): Promise<string> {
  const args: Record<string, unknown> = { message };
  if (options.title !== undefined) args.title = options.title;
  if (options.kind !== undefined) args.kind = options.kind;
  const buttons = toDialogButtons(options.buttons);
  if (buttons !== undefined) args.buttons = buttons;
  return dialogCall(bridge, DIALOG_COMMANDS.message, args);
}

/** Asks an OK/cancel question; true exactly when the OK button was pressed. */
export async function confirmDialog(
  message: string,
  titleOrOptions?: string | ConfirmDialogOptions,
  bridge?: CommandBridge,
): Promise<boolean> {
  const options: ConfirmDialogOptions =
    typeof titleOrOptions === "string" ? { title: titleOrOptions } : (titleOrOptions ?? {});
  // An empty label counts as absent: an empty OK label could never be answered.
  const okLabel = options.okLabel ? options.okLabel : "Ok";
  const custom = Boolean(options.okLabel) || Boolean(options.cancelLabel);
  const buttons: DialogButtonsChoice = custom
    ? { ok: okLabel, cancel: options.cancelLabel ? options.cancelLabel : "Cancel" }
    : "OkCancel";
  const answer = await showMessageDialog(message, { title: options.title, kind: options.kind, buttons }, bridge);
  return answer === okLabel;
}
