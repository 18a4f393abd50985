// A state that screens follow: set replaces it and tells every follower.
import { useSyncExternalStore } from "react";

export class Observed<S> {
  #state: S;
  readonly #followers = new Set<() => void>();

  constructor(state: S) {
    this.#state = state;
  }

  get state(): S {
    return this.#state;
  }

  protected set(change: Partial<S>): void {
    this.#state = { ...this.#state, ...change };
    for (const follower of [...this.#followers]) follower();
  }

  readonly follow = (follower: () => void): (() => void) => {
    this.#followers.add(follower);
    return () => this.#followers.delete(follower);
  };
}

export function useObserved<S>(observed: Observed<S>): S {
  return useSyncExternalStore(observed.follow, () => observed.state);
}
