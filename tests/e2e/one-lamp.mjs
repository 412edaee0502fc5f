// The episode the producing journeys make: "One Lamp", a 30-second timed screenplay with two
// speakers taking turns, the story plan the fake model writes for it, and "Tide Tables", the season
// outline of the island ferry it can belong to.
import { writeFileSync } from "node:fs";
import path from "node:path";

export const SCREENPLAY = `## Episode 1 — "One Lamp"

**Target runtime:** 0.5 minutes

The last ferry of the night crosses the strait in thick fog, with one lamp to guide it home.

### 0:00–0:10 — Fog

Fog sits on the water and swallows the harbour lights one by one.

INES: Tomas, bring the lamp from the wheelhouse.

TOMAS: It is the only one we have left tonight.

### 0:10–0:20 — Lamp

Tomas climbs onto the bow and lifts the lamp above the railing.

INES: Then hold it high where the island can see it.

TOMAS: Like this, captain?

### 0:20–0:30 — Home

A single light blinks back through the fog from the island pier.

INES: Look, the island answers us.

TOMAS: We made it home again.
`;

/**
 * The plan the fake model writes for the screenplay: three 10-second scenes narrated by `lines`,
 * whose script parts are titled `titles` (by default "Part 1" to "Part 3").
 */
export function storyPlan({
  lines = ["Fog sits on the water.", "Tomas lifts the lamp.", "The island answers."],
  titles = lines.map((_line, i) => `Part ${i + 1}`),
} = {}) {
  return JSON.stringify({
    title: "One Lamp",
    premise: "The last ferry crosses in fog with one lamp.",
    audience: "Everyone",
    tone: "Quiet",
    goal: "Bring everyone home",
    visualStyle: "Ink on paper",
    continuityNotes: ["The lamp is always lit"],
    characters: [{ name: "Ines", role: "Captain", appearance: "Tall stick figure", personality: "Calm", clothing: "Cap", palette: ["#1d3557"], canonicalPrompt: "Stick figure captain in a cap" }],
    script: lines.map((content, i) => ({ kind: ["hook", "main", "payoff"][i], title: titles[i], content })),
    scenes: lines.map((narration, order) => ({
      order,
      title: `Scene ${order + 1}`,
      narration,
      durationSeconds: 10,
      visualPurpose: "Stakes",
      characterAction: "Steers",
      expression: "Calm",
      pose: "Standing",
      background: "Ferry deck",
      props: ["lamp"],
      cameraFraming: "Wide",
      cameraMotion: "push_in",
      artDirection: "Ink",
      imagePrompt: `Stick figure captain on a ferry, shot ${order + 1}`,
      animationPrompt: "Slow drift",
      negativePrompt: "photo",
      transition: "cut",
      soundEffect: "water",
      musicCue: "low strings",
      captionEmphasis: ["fog"],
    })),
  });
}

/**
 * Writes the screenplay ("one-lamp.md") and its story plan ("plan.json", `storyPlan(plan)`) into
 * `folder`, for the open dialog and the fake model; returns their paths.
 */
export function writeOneLamp(folder, plan) {
  const files = { plan: path.join(folder, "plan.json"), screenplay: path.join(folder, "one-lamp.md") };
  writeFileSync(files.plan, storyPlan(plan));
  writeFileSync(files.screenplay, SCREENPLAY);
  return files;
}

/**
 * The season outline "Tide Tables": Ines and Tomas keep an island connected, over three episodes,
 * the first titled `firstTitle` and about `firstIdea`, the untitled second about a passenger
 * without a ticket, and "Night Crossing" about `lastIdea`.
 */
export function tideTablesOutline({ firstTitle, firstIdea, lastIdea }) {
  return `# SERIES 1: **Tide Tables**

### The premise
A ferry captain named **Ines** and her deckhand **Tomas** keep a small island connected.

# THE MAIN CHARACTERS

### **Ines**
The calm captain of the last ferry.

### **Tomas**
A deckhand who notices everything.

# EPISODE 1
# **"${firstTitle}"**
${firstIdea}

# EPISODE 2
Tomas finds a passenger who never bought a ticket.

# EPISODE 3
# **"Night Crossing"**
${lastIdea}
`;
}
