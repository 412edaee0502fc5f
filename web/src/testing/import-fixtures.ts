// Season outline and screenplay texts for tests of the imports and the voice plan.

/** A three-episode season outline with a cast of three (the last without a description). */
export const SEASON_OUTLINE = `# SERIES 1: **Harbour Lights**

### Season One: **The Long Winter**

### The premise
A lighthouse keeper named **Maya** and her brother _Jonah_ keep the last light on a stormy coast.

> Every night matters.
---

**Style:** Editorial ink with sea-glass greens
**Genre:** Cozy maritime adventure

# THE MAIN CHARACTERS

### **Maya**
The steady keeper of the light.
She never leaves the lamp unattended.

### **Jonah**
Maya's curious younger brother.

### **Gull**

# THE BIG SEASON MESSAGE
Small lights matter.

# EPISODE 1
# **"The First Storm"**
A storm knocks out the lamp and Maya must climb the tower in the dark.

# EPISODE 2
Jonah finds a message in a bottle that points to a hidden cove.

# EPISODE 03
# **“The Last Ferry”**
The ferry is late and the harbour waits through the night for its lights.

# WHY I THINK THIS SERIES WORKS
It is warm, and every episode ends with the light back on.
`;

/** A timed screenplay of 90 seconds with dialogue, stage directions and action lines. */
export const SCREENPLAY = `## Episode 1 — "The First Storm"

**Target runtime:** 1.5 minutes

A keeper climbs the dark tower to relight the lamp.

### 0:00–0:30 — Cold open

INT. LIGHTHOUSE - NIGHT

Rain hammers the lantern room windows.

MAYA: The lamp is out. Jonah, hand me the matches.

JONAH
I can't find them anywhere.
(whispering)
Maybe they are in the kitchen drawer.

**Maya:** This is no cue.

### 0:30–1:30 — The climb

Maya climbs the spiral stairs two at a time.

THE DOOR SLAMS

MAYA & JONAH: Light it now!

CUT TO:

The lamp blazes and sweeps across the black water while the storm finally begins to ease.
`;
