// The activity sheet open over the desk: the frame keeps it, so that the
// page mode, Escape and the gating of shortcuts and events hold for each.
export type Activity =
  { sheet: "transfer"; term: string } | { sheet: "signIn"; term: string; agent: string } | { sheet: "preview"; term: string; url?: string };
