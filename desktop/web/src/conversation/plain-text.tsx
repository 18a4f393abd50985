// An agent text shown as it came, wrapped: what a row shows when its
// Markdown would cost too much to draw, or failed to draw.
import { Component, type ReactNode } from "react";

export function PlainText({ text }: { text: string }): ReactNode {
  return <div className="md md-plain">{text}</div>;
}

/**
 * Shows the text plainly when drawing its Markdown throws, so one row does
 * not take the conversation pane down with it. (React catches a drawing
 * failure only in a class.)
 */
export class PlainOnFailure extends Component<{ text: string; children: ReactNode }, { failed: boolean }> {
  override state = { failed: false };

  static getDerivedStateFromError(): { failed: boolean } {
    return { failed: true };
  }

  override render(): ReactNode {
    return this.state.failed ? <PlainText text={this.props.text} /> : this.props.children;
  }
}
