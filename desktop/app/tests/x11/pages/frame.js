// A frame of another (opaque) origin: it has no bridge, and what it posts is refused unanswered.
const handler = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.tovelo;
console.log("TOVELO-TEST frame bridge " + (window.__TOVELO_IPC__ ? "present" : "missing") + " handler " + (handler ? "present" : "missing"));
if (handler) {
  handler.postMessage(JSON.stringify({ s: "guessed", c: "snapshot", a: {} })).then(
    (r) => console.log("TOVELO-TEST frame answered " + r),
    (e) => console.log("TOVELO-TEST frame rejected " + e));
}
