// Component tests: Testing Library's find* queries and waitFor wait up to 20 s (its default of 1 s is
// too short on a loaded CI machine; a passing query returns as soon as it matches, and the test's
// own limit is 30 s).
import { configure } from "@testing-library/dom";

configure({ asyncUtilTimeout: 20_000 });
