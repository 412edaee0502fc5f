// Renders producer components with a fake native bridge in place of the window's.
import { render, type RenderResult } from "@testing-library/react";
import { StrictMode, type ReactElement } from "react";
import type { CommandBridge } from "../bridge/command-bridge";
import { BridgeContext } from "../producer/bridge-context";

export function renderWithBridge(ui: ReactElement, bridge: CommandBridge): RenderResult {
  return render(
    <StrictMode>
      <BridgeContext.Provider value={bridge}>{ui}</BridgeContext.Provider>
    </StrictMode>,
  );
}
