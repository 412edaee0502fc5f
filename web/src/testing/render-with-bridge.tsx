// Renders producer components with a fake native bridge in place of the window's, in strict mode.
// The wrapper stays in place on rerender, so a rerender updates the same component instance.
import { render, type RenderResult } from "@testing-library/react";
import { StrictMode, type ReactElement, type ReactNode } from "react";
import type { CommandBridge } from "../bridge/command-bridge";
import { BridgeContext } from "../producer/bridge-context";

export function renderWithBridge(ui: ReactElement, bridge: CommandBridge): RenderResult {
  const wrapper = ({ children }: { children: ReactNode }) => (
    <StrictMode>
      <BridgeContext.Provider value={bridge}>{children}</BridgeContext.Provider>
    </StrictMode>
  );
  return render(ui, { wrapper });
}
