// Files dragged onto a conversation: while they are over it the pane says
// that dropping attaches them; dropped, they go to `take`. Only a drag that
// carries files counts, so a dragged text selection (and the desk's own
// tab and pane drags, which are pointer moves, not drags of data) pass by.
import { type DragEvent, useState } from "react";

/** Whether a drag's data holds files. */
export const carriesFiles = (data: DataTransfer | null): boolean => data !== null && Array.from(data.types).includes("Files");

export interface FileDrop {
  over: boolean;
  handlers: {
    onDragEnter(event: DragEvent): void;
    onDragOver(event: DragEvent): void;
    onDragLeave(event: DragEvent): void;
    onDrop(event: DragEvent): void;
  };
}

export function useFileDrop(take: ((files: File[]) => void) | undefined): FileDrop {
  // Enter and leave come for every child crossed; the zone is left when they even out.
  const [depth, setDepth] = useState(0);
  const wanted = (event: DragEvent): boolean => {
    if (!take || !carriesFiles(event.dataTransfer)) return false;
    event.preventDefault();
    return true;
  };
  return {
    over: take !== undefined && depth > 0,
    handlers: {
      onDragEnter: (event) => wanted(event) && setDepth((n) => n + 1),
      onDragOver: (event) => {
        if (wanted(event)) event.dataTransfer.dropEffect = "copy";
      },
      onDragLeave: (event) => wanted(event) && setDepth((n) => Math.max(0, n - 1)),
      onDrop: (event) => {
        if (!wanted(event)) return;
        setDepth(0);
        const files = Array.from(event.dataTransfer.files);
        if (files.length > 0) take?.(files);
      },
    },
  };
}
