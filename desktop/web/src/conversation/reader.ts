// The loop around one conversation's stream: pages are merged as they come
// and published 60 ms after the first unpublished one, so a burst renders
// once; a stream that ends is opened again after 2 s, doubling to 30 s.
import type { ChatHandle } from "../core/streams.js";
import type { ChatMessage } from "../core/records.js";
import { type Cancel, clock } from "../kit/clock.js";
import { type ConversationState, canAskMore, emptyConversation, endedState, mergePage, searchUnsent, searching } from "../model/conversation-state.js";

export const PUBLISH_AFTER_MS = 60;
export const FIRST_RETRY_MS = 2_000;
export const LAST_RETRY_MS = 30_000;

/** What the reader needs of a computer's client. */
export interface ChatSource {
  chat(termId: string, onMessage: (message: ChatMessage) => void): ChatHandle;
}

export class ConversationReader {
  private state: ConversationState = emptyConversation;
  private handle: ChatHandle | undefined;
  private seen = false;
  private delay = FIRST_RETRY_MS;
  private publishing: Cancel | undefined;
  private retrying: Cancel | undefined;
  private requests = 0;
  private closed = false;

  constructor(
    private readonly source: ChatSource,
    private readonly term: string,
    private readonly publish: (state: ConversationState) => void,
  ) {
    this.open();
  }

  close(): void {
    this.closed = true;
    this.publishing?.();
    this.retrying?.();
    this.handle?.close();
    this.handle = undefined;
  }

  /** Asks for earlier entries; nothing while waiting, fetching or with none left. */
  more(): void {
    const handle = this.handle;
    if (!handle || !canAskMore(this.state)) return;
    this.set({ ...this.state, fetching: true });
    handle.more().catch(() => this.set({ ...this.state, fetching: false }));
  }

  /** Searches the computer's history; `before` pages the same query on. */
  search(query: string, before?: number): void {
    const handle = this.handle;
    if (!handle || this.state.waiting || !this.state.searchable) return;
    const request = ++this.requests;
    this.set(searching(this.state, query, request, before !== undefined));
    handle.search(query, request, before ?? null).catch(() => this.set(searchUnsent(this.state, request)));
  }

  private open(): void {
    const handle = this.source.chat(this.term, (page) => {
      if (this.handle !== handle) return;
      this.seen = true;
      this.delay = FIRST_RETRY_MS;
      this.state = mergePage(this.state, page, clock.now());
      this.publishing ??= clock.after(PUBLISH_AFTER_MS, () => this.flush());
    });
    this.handle = handle;
    void handle.ended.then(
      () => this.ended(handle),
      () => this.ended(handle),
    );
  }

  private ended(handle: ChatHandle): void {
    if (this.closed || this.handle !== handle) return;
    this.handle = undefined;
    this.set(endedState(this.state, this.seen));
    const wait = this.delay;
    this.delay = Math.min(this.delay * 2, LAST_RETRY_MS);
    this.retrying = clock.after(wait, () => {
      this.retrying = undefined;
      if (!this.closed) this.open();
    });
  }

  // A change of the page's own making goes out at once, with what was held.
  private set(state: ConversationState): void {
    this.state = state;
    this.flush();
  }

  private flush(): void {
    this.publishing?.();
    this.publishing = undefined;
    if (!this.closed) this.publish(this.state);
  }
}
