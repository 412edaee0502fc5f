import { z } from "./zod-setup";

test("zod validates without compiling code", () => {
  const schema = z.object({ a: z.string() });
  expect(schema.safeParse({ a: "x" }).success).toBe(true);
  expect(z.config().jitless).toBe(true);
});
