// desktop.html: the desktop interface every app window shows.
import "./link-asset.js";
import "../styles/desktop.css";

import { startWindow } from "../window/start.js";

const root = document.getElementById("root");
if (root) void startWindow(root);
