// A production room that this build does not provide, and the stick figure it shares with the dashboard.

export function StickFigure({ words = false }: { words?: boolean }) {
  return (
    <div className="drawing" aria-hidden="true">
      <div className="person">
        ◯
        <br />
        ╲│╱
        <br />
        ╱ ╲
      </div>
      {words ? (
        <p>
          MAKE
          <br />A MARK
        </p>
      ) : null}
    </div>
  );
}

export function PlaceholderRoom({ title }: { title: string }) {
  return (
    <section className="welcome">
      <div>
        <span className="tag">{title.toUpperCase()} STUDIO</span>
        <h2>{title}, in the same flow.</h2>
        <p>
          This production room is not available in the current build. Your saved project remains safe, and Script plus
          Export are usable now.
        </p>
        <button type="button" disabled>
          Coming in a later build
        </button>
      </div>
      <StickFigure />
    </section>
  );
}
