// What both window benchmarks (run.mjs and second-run.mjs) read and do the same way: the process
// table, a process's start time, and the one series the studio's library is seeded with.
import { readdirSync, readFileSync } from "node:fs";

export const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

export const BOOT_MS = Number(readFileSync("/proc/stat", "utf8").split("\n").find((l) => l.startsWith("btime")).split(" ")[1]) * 1000;
export const TICK_MS = 10; // USER_HZ on Linux

/** Every process as pid -> { ppid, start } (start in clock ticks since boot). */
export function processTable() {
  const table = new Map();
  for (const entry of readdirSync("/proc")) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      const stat = readFileSync(`/proc/${entry}/stat`, "utf8");
      const fields = stat.slice(stat.lastIndexOf(")") + 2).split(" ");
      table.set(Number(entry), { ppid: Number(fields[1]), start: Number(fields[19]) });
    } catch {
      // ended meanwhile
    }
  }
  return table;
}

/** `root` and every process it started, directly or not. */
export function descendants(root, table) {
  const found = [root];
  for (let i = 0; i < found.length; i += 1) {
    for (const [pid, info] of table) if (info.ppid === found[i]) found.push(pid);
  }
  return found;
}

/** Creates one series through the studio's own page and waits until its bible shows. */
export async function createSeries(session) {
  let input = null;
  while (input === null) {
    input = (await session.findAll("xpath", "//label[normalize-space(text()[1])='Series name']//input"))[0] ?? null;
    if (input === null) await sleep(100);
  }
  await input.sendKeys("Benchmark Harbour");
  await (await session.findXPath("//button[normalize-space()='Create series →']")).click();
  while (!(await session.execute("return document.querySelector('h1')?.textContent === 'Series Bible';"))) await sleep(100);
  await sleep(1000);
}
