import { StrictMode } from "react";
import { createRoot } from "react-dom/client";
import { ProducerWorkspace } from "./producer/ProducerWorkspace";
import "./styles.css";

const root = document.getElementById("root");
if (root !== null) {
  createRoot(root).render(
    <StrictMode>
      <ProducerWorkspace />
    </StrictMode>,
  );
}
