// The page's content security policy forbids eval: zod must never compile validators with it.
import { z } from "zod";

z.config({ jitless: true });

export { z };
