// The quick bar's keys in the quick window, and in the main window what a submitted text starts;
// everything is reported on the console for the desktop tests.
const log = (m) => console.log("TOVELO-TEST " + m);
const ipc = window.__TOVELO_IPC__;
const box = document.getElementById("box");
if (location.hash === "#quick") {
  ipc.listen("quick_shown", () => {
    log("quick_shown");
    box.value = "";
    box.focus();
  });
  box.addEventListener("keydown", (e) => {
    if (e.key === "Enter" && !e.shiftKey) {
      e.preventDefault();
      ipc.invoke("quick_submit", { text: box.value.trim() });
      box.value = "";
    } else if (e.key === "Escape") {
      ipc.invoke("quick_hide");
    }
  });
} else {
  box.style.display = "none";
  ipc.listen("quick_shown", () => log("main heard quick_shown"));
  ipc.listen("scan", (e) => log("event scan " + JSON.stringify(e.payload)));
  ipc.listen("core", (e) => {
    log("event core " + JSON.stringify(e.payload));
    if (e.payload.kind === "entry" && e.payload.entry && e.payload.entry.kind === "user") {
      document.getElementById("said").textContent = e.payload.entry.text;
    }
  });
  ipc.listen("quick_problem", (e) => {
    log("quick_problem " + JSON.stringify(e.payload));
    ipc.invoke("start_problem", { text: e.payload, source: "quick_bar" }).then(
      (id) => log("started " + JSON.stringify(id)),
      (err) => log("not started " + JSON.stringify(err)),
    );
  });
}
log("bridge " + (ipc ? "present" : "missing") + " in " + (location.hash || "#main"));
