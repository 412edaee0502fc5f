import { StrictMode } from "react";
import { createRoot } from "react-dom/client";
import { isInstalledApp } from "./bridge/native";
import "./styles.css";

// Placeholder view until the producer and studio pages land.
function App() {
  return (
    <main className="placeholder-shell">
      <span className="placeholder-mark" aria-hidden="true" />
      <h1>Quorvane Studio</h1>
      <p>{isInstalledApp() ? "Connected to the studio." : "Browser preview: install Quorvane Studio to produce episodes."}</p>
    </main>
  );
}

const root = document.getElementById("root");
if (root !== null) {
  createRoot(root).render(
    <StrictMode>
      <App />
    </StrictMode>,
  );
}
