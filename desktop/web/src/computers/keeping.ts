// The frame's thin driver of a connection keeper: it feeds events in, keeps
// the one timer the keeper asks for on the frame's clock, and hands each
// order to its store.
import { type KeeperEvent, type KeeperParams, type KeeperState, type Order, initialKeeper, step, wakeAt } from "../core/connection-keeper.js";
import { type Cancel, clock } from "../kit/clock.js";

export class Keeping {
  readonly #params: KeeperParams;
  readonly #carry: (order: Order) => void;
  #state: KeeperState = initialKeeper;
  #timer: Cancel | undefined;
  #timerAt: number | undefined;

  constructor(params: KeeperParams, carry: (order: Order) => void) {
    this.#params = params;
    this.#carry = carry;
  }

  get state(): KeeperState {
    return this.#state;
  }

  feed(event: KeeperEvent): void {
    const { state, orders } = step(this.#state, event, this.#params);
    this.#state = state;
    this.#arm(wakeAt(state));
    for (const order of orders) this.#carry(order);
  }

  #arm(at: number | undefined): void {
    if (at === this.#timerAt) return;
    this.#timer?.();
    this.#timer = undefined;
    this.#timerAt = at;
    if (at === undefined) return;
    this.#timer = clock.after(Math.max(0, at - clock.now()), () => {
      this.#timer = this.#timerAt = undefined;
      // A timer may fire a little before the clock reads its time; it is due all the same.
      this.feed({ t: "tick", now: Math.max(clock.now(), at) });
    });
  }
}
