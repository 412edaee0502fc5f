// Component tests: Testing Library's find* queries and waitFor wait up to 5 s (its default of 1 s is
// too short on a loaded CI machine; a passing query returns as soon as it matches).
import { configure } from "@testing-library/dom";

configure({ asyncUtilTimeout: 5_000 });
