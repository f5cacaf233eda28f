/*
 * Builds the script that gives a page its link to the host. Calls from the page travel as JSON
 * text through WebKit's message handler and settle a promise with the answer, while host events
 * come in through _emit and go to the callbacks registered for that event name.
 */
#include "app/shell/gtk/gtk_shell.hpp"

#include "common/json/writer.hpp"

namespace shell::gtk {

// The page's only road to the host: commands with their answers, events, and the two window
// operations of drag regions. Every message carries this page's secret; frames of other origins
// never see it.
std::string bridge_script(std::string_view secret) {
  // Written as a JSON string, the secret becomes a quoted and escaped script literal that can be
  // pasted into the source below.
  std::string quoted;
  tovelo_common::json::write_string(quoted, secret);
  // Answers are {"ok":true,"v":...} or {"ok":false,"e":...}; send returns v or throws e, which
  // rejects the promise. Binary arguments go as base64 under b, so the bytes 72 and 105 become
  // "SGk=", and others go as JSON under a. The secret stays inside the closure, and the frozen
  // object keeps page code from replacing its functions.
  return "(() => {\n"
         "  'use strict';\n"
         "  const secret = " + quoted + ";\n"
         "  const handler = window.webkit.messageHandlers.tovelo;\n"
         "  const send = (message) => handler.postMessage(JSON.stringify(message)).then((text) => {\n"
         "    const answer = JSON.parse(text);\n"
         "    if (answer.ok) return answer.v;\n"
         "    throw answer.e;\n"
         "  });\n"
         "  const base64 = (bytes) => {\n"
         "    let s = '';\n"
         "    for (const b of bytes) s += String.fromCharCode(b);\n"
         "    return btoa(s);\n"
         "  };\n"
         "  const listeners = new Map();\n"
         "  const ipc = {\n"
         "    invoke(command, args) {\n"
         "      if (args instanceof ArrayBuffer) args = new Uint8Array(args);\n"
         "      if (ArrayBuffer.isView(args)) {\n"
         "        const view = new Uint8Array(args.buffer, args.byteOffset, args.byteLength);\n"
         "        return send({ s: secret, c: command, b: base64(view) });\n"
         "      }\n"
         "      return send({ s: secret, c: command, a: args === undefined ? {} : args });\n"
         "    },\n"
         "    listen(event, callback) {\n"
         "      if (!listeners.has(event)) listeners.set(event, new Set());\n"
         "      const entry = (payload) => callback({ event, payload });\n"
         "      listeners.get(event).add(entry);\n"
         "      return Promise.resolve(() => { listeners.get(event).delete(entry); });\n"
         "    },\n"
         "    startDragging() { return send({ s: secret, c: 'plugin:window|start_dragging', a: {} }); },\n"
         "    toggleMaximize() { return send({ s: secret, c: 'plugin:window|internal_toggle_maximize', a: {} }); },\n"
         "    _emit(event, payload) {\n"
         "      for (const entry of listeners.get(event) || []) {\n"
         "        try { entry(payload); } catch (e) { console.error(e); }\n"
         "      }\n"
         "    },\n"
         "  };\n"
         "  Object.defineProperty(window, '__TOVELO_IPC__', { value: Object.freeze(ipc) });\n"
         "})();\n";
}

}  // namespace shell::gtk
