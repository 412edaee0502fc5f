// A page or room opens at its top: the window, and the area that holds the page when it scrolls on
// its own, go back to the top whenever another page or room is shown.
import { useLayoutEffect, type RefObject } from "react";

export function useOpensAtTop(shown: unknown, area: RefObject<HTMLElement | null>): void {
  useLayoutEffect(() => {
    const page = document.scrollingElement ?? document.documentElement;
    page.scrollTop = 0;
    page.scrollLeft = 0;
    if (area.current !== null) area.current.scrollTop = 0;
  }, [shown, area]);
}
