// The episode the producing journeys make: "One Lamp", a 30-second timed screenplay with two
// speakers taking turns, and the story plan the fake model writes for it.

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

/** The plan the fake model writes for the screenplay: three 10-second scenes. */
export function storyPlan() {
  const lines = ["Fog sits on the water.", "Tomas lifts the lamp.", "The island answers."];
  return JSON.stringify({
    title: "One Lamp",
    premise: "The last ferry crosses in fog with one lamp.",
    audience: "Everyone",
    tone: "Quiet",
    goal: "Bring everyone home",
    visualStyle: "Ink on paper",
    continuityNotes: ["The lamp is always lit"],
    characters: [{ name: "Ines", role: "Captain", appearance: "Tall stick figure", personality: "Calm", clothing: "Cap", palette: ["#1d3557"], canonicalPrompt: "Stick figure captain in a cap" }],
    script: lines.map((content, i) => ({ kind: ["hook", "main", "payoff"][i], title: `Part ${i + 1}`, content })),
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
