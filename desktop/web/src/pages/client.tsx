// index.html: the browser terminal client's page. Its screens come with the
// client; until then it shows its name.
import "./link-asset.js";
import "../styles/client.css";

import { createRoot } from "react-dom/client";

const root = document.getElementById("root");
if (root) {
  createRoot(root).render(
    <main className="page">
      <h1>Corvanel</h1>
    </main>,
  );
}
