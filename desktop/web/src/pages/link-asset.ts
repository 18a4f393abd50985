// The link module the build emitted beside the pages, handed to the client
// core before anything dials.
import linkAddress from "virtual:corvanel-link";

import { setLinkSource } from "../core/session.js";

setLinkSource(async () => {
  const answer = await fetch(linkAddress);
  if (!answer.ok) throw new Error(`the link module could not be loaded: ${answer.status}`);
  return answer.arrayBuffer();
});
