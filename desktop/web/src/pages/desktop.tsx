// desktop.html: the desktop interface every app window shows.
import "./link-asset.js";
import "../styles/desktop.css";

import { createRoot } from "react-dom/client";

const root = document.getElementById("root");
if (root) createRoot(root).render(<div className="desk" />);
