// index.html: the browser terminal client's page.
import "./link-asset.js";
import "../styles/client.css";

import { createRoot } from "react-dom/client";

import { App } from "../browser/app.js";
import { Vault } from "../browser/vault.js";
import { setLanguage } from "../texts/texts.js";

setLanguage(navigator.language);
const root = document.getElementById("root");
if (root) createRoot(root).render(<App vault={new Vault()} />);
