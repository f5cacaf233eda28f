import { fileURLToPath } from "node:url";
import { defineConfig } from "vitest/config";

const here = (path: string) => fileURLToPath(new URL(path, import.meta.url));

// The app embeds exactly what lands in the output folder: the page, one hashed module script,
// its source map and one style sheet. Nothing may be inlined into the page, since the policy
// allows no inline script.
export default defineConfig({
  root: here("./src"),
  base: "/",
  esbuild: { jsx: "automatic", jsxImportSource: "preact" },
  build: {
    outDir: process.env.TOVELO_WEB_OUT ?? here("../build/web-ui"),
    emptyOutDir: true,
    sourcemap: true,
    cssCodeSplit: false,
    assetsInlineLimit: 0,
    modulePreload: { polyfill: false },
    target: "es2022",
    rollupOptions: { output: { inlineDynamicImports: true, assetFileNames: "assets/index-[hash][extname]" } },
  },
  test: {
    root: here("./src"),
    include: ["**/*.test.ts", "**/*.test.tsx"],
    environment: "node",
  },
});
