// The native bridge that producer components use: the window's bridge unless a test provides one.
import { createContext, useContext } from "react";
import { appBridge, type CommandBridge } from "../bridge/command-bridge";

export const BridgeContext = createContext<CommandBridge>(appBridge);

export function useBridge(): CommandBridge {
  return useContext(BridgeContext);
}
