// Shown when the program was built without the page build (web/dist was missing).
const root = document.getElementById("root");
if (root) {
  const heading = document.createElement("h1");
  heading.textContent = "Quorvane Studio";
  const note = document.createElement("p");
  note.textContent = "This build has no pages. Run make build with the web packages installed.";
  root.append(heading, note);
}
