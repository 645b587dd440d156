// Failed calls' texts in the card that made them, where the user is looking.
export function InlineErrors({ texts, testId }: { texts: readonly string[]; testId: string }) {
  return texts.map((text) => (
    <p key={text} className="warning-box" role="alert" data-testid={testId}>
      {text}
    </p>
  ));
}
