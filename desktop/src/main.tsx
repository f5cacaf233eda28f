import { render } from "preact";
import { App } from "./App";
import { startLanguage } from "./i18n/start";
import { platform } from "./lib/env";
import "./ui/theme.css";

document.documentElement.dataset.platform = platform;
const root = document.getElementById("root");
if (!root) throw new Error("missing #root");
startLanguage().finally(() => render(<App />, root));
