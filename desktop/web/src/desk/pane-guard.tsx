// A pane body's error guard: a failure while drawing one pane shows its
// message and a button that mounts the body again, and leaves the rest of
// the desk alone.
import "./pane-guard.css";
import { Component, type ReactNode } from "react";

import { text } from "../texts/texts.js";

interface GuardState {
  failure: Error | undefined;
  built: number;
}

export class PaneGuard extends Component<{ children: ReactNode }, GuardState> {
  override state: GuardState = { failure: undefined, built: 0 };

  static getDerivedStateFromError(error: unknown): Partial<GuardState> {
    return { failure: error instanceof Error ? error : new Error(String(error)) };
  }

  override render(): ReactNode {
    const { failure, built } = this.state;
    if (!failure)
      return (
        <div key={built} className="pane-guarded">
          {this.props.children}
        </div>
      );
    return (
      <div className="pane-notice" role="alert">
        {text("broke")} <span className="mono">{failure.message}</span>
        <button type="button" className="button" onClick={() => this.setState({ failure: undefined, built: built + 1 })}>
          {text("reload")}
        </button>
      </div>
    );
  }
}
