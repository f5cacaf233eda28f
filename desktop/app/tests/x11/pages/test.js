// Reports on the console (read by the desktop tests) what the bridge does for this page.
const log = (m) => console.log("TOVELO-TEST " + m);
const ipc = window.__TOVELO_IPC__;
log("bridge " + (ipc ? "present" : "missing") + " in " + (location.hash || "#main"));
const report = (name, promise) =>
  promise.then((r) => log("answer " + name + " " + JSON.stringify(r)), (e) => log("error " + name + " " + JSON.stringify(e)));
if (ipc && location.hash !== "#quick") {
  ipc.listen("core", (e) => log("event core " + JSON.stringify(e.payload))).then(() => report("connect", ipc.invoke("connect")));
  report("snapshot", ipc.invoke("snapshot"));
  report("Snapshot", ipc.invoke("Snapshot"));
  report("start_problem", ipc.invoke("start_problem", { text: "hi", source: "menu" }));
  report("bytes", ipc.invoke("conversation_open", new Uint8Array([1, 2, 3])));
  report("macos_major", ipc.invoke("macos_major"));
  report("settings_app_name", ipc.invoke("settings_app_name"));
  report("permissions_get", ipc.invoke("permissions_get"));
  report("open_at_login_get", ipc.invoke("open_at_login_get"));
  report("open_settings_page", ipc.invoke("open_settings_page", { page: "WiFi" }));
  report("language_set", ipc.invoke("language_set", { choice: "de" }));
  report("show", ipc.invoke("plugin:window|show"));
  const opened = window.open("https://example.com/");
  log("window.open " + (opened ? "window" : "null"));
  setTimeout(() => { location.href = "https://example.com/"; }, 300);
  setTimeout(() => log("still here " + location.href), 2000);
}
