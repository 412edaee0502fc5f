#!/usr/bin/env node
// The voice plan's speaker-name clean-up on a bold cue whose name is a run of blanks, as a pasted
// or broken screenplay may hold: the time to read the cue line (matchSpeakerCue, which cleans the
// name) for 9,500 and for 95,000 blanks, and how the time grows with the run. A clean-up linear in
// its input grows about tenfold; the goal for 95,000 blanks is well under 100 ms.
//
//   node bench/speaker_cue/run.mjs [rounds]
import path from "node:path";
import { performance } from "node:perf_hooks";
import { fileURLToPath, pathToFileURL } from "node:url";

const here = path.dirname(fileURLToPath(import.meta.url));
const web = path.resolve(here, "../../web");
const rounds = Number(process.argv[2] ?? 5);

const { runnerImport } = await import(pathToFileURL(path.join(web, "node_modules/vite/dist/node/index.js")).href);
const { module: voicePlan } = await runnerImport(path.join(web, "src/production/voice-plan.ts"), {
  root: web,
  configFile: false,
  logLevel: "silent",
});

const known = new Set(["maya", "jonah"]);
const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];

/** The median milliseconds of reading the cue line of `blanks` blanks. */
function timeCue(blanks) {
  const line = `**${" ".repeat(blanks)}**`;
  const times = [];
  for (let round = 0; round < rounds; round += 1) {
    const start = performance.now();
    voicePlan.matchSpeakerCue(line, known);
    times.push(performance.now() - start);
  }
  return median(times);
}

timeCue(1_000); // warm-up
const short = timeCue(9_500);
const long = timeCue(95_000);
console.log(`cue of 9,500 blanks:  ${short.toFixed(2)} ms (median of ${rounds})`);
console.log(`cue of 95,000 blanks: ${long.toFixed(2)} ms (median of ${rounds}; goal: well under 100 ms)`);
console.log(`growth for ten times the blanks: ${(long / Math.max(short, 0.001)).toFixed(1)}x (linear: about 10x)`);
