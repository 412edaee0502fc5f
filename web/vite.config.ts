import { defineConfig } from "vite";
import react from "@vitejs/plugin-react";

// The build is embedded into the studio program: one page, one script, one style sheet under
// /assets/, nothing inline (the page's content security policy allows scripts only by hash).
export default defineConfig({
  plugins: [react()],
  base: "/",
  build: {
    outDir: "dist",
    emptyOutDir: true,
    target: "es2022",
    sourcemap: false,
    assetsInlineLimit: 0,
    modulePreload: { polyfill: false },
  },
});
