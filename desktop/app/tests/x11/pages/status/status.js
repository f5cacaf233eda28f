// Calls the status, scan, helper and account commands the way the screens do, shows each answer
// on the page (for the screenshot) and reports it on the console (read by the desktop test).
const log = (m) => console.log("TOVELO-TEST " + m);
const ipc = window.__TOVELO_IPC__;
log("bridge " + (ipc ? "present" : "missing") + " in " + (location.hash || "#main"));
const shown = (line) => {
  const li = document.createElement("li");
  li.textContent = line;
  document.getElementById("answers").appendChild(li);
};
const report = (name, promise) =>
  promise.then(
    (r) => { log("answer " + name + " " + JSON.stringify(r)); shown(name + " → " + JSON.stringify(r)); },
    (e) => { log("error " + name + " " + JSON.stringify(e)); shown(name + " ✗ " + JSON.stringify(e)); });
if (ipc && location.hash !== "#quick") {
  const calls = [
    ["app_info", "app_info", {}],
    ["scan_last", "scan_last", {}],
    ["open_url_http", "open_url", { url: "http://example.com/" }],
    ["open_url_tab", "open_url", { url: "https://exa\tmple.com/" }],
    ["open_url", "open_url", { url: "https://example.com/a b" }],
    ["auth_state", "auth_state", {}],
    ["auth_oauth_reopen", "auth_oauth_reopen", {}],
    ["identity_remove", "identity_remove", { id: "abc" }],
    ["helper_status", "helper_status", {}],
    ["helper_open_settings", "helper_open_settings", {}],
  ];
  // One after the other, so the page lists them in order; the scan last, it takes longest.
  (async () => {
    for (const [name, command, args] of calls) await report(name, ipc.invoke(command, args));
    await report("scan_run", ipc.invoke("scan_run"));
    await report("scan_last_after", ipc.invoke("scan_last"));
    log("status page done");
  })();
}
