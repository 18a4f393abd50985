// The one clock every timer of the frame takes its time from, so that the
// schedules run the same on a test's fake timers as on the real ones.

export type Cancel = () => void;

export const clock = {
  now: (): number => Date.now(),
  /** Runs `work` once after `ms`; gives the function that cancels it. */
  after(ms: number, work: () => void): Cancel {
    const timer = setTimeout(work, ms);
    return () => clearTimeout(timer);
  },
  /** Runs `work` every `ms`; gives the function that stops it. */
  every(ms: number, work: () => void): Cancel {
    const timer = setInterval(work, ms);
    return () => clearInterval(timer);
  },
};

/** Whether polls should skip their request: the page is hidden. */
export const pageHidden = (): boolean => typeof document !== "undefined" && document.visibilityState === "hidden";
