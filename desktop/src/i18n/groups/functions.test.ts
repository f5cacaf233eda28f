import { readFileSync } from "node:fs";
import { describe, expect, it } from "vitest";
import { LANGUAGES, pick, wordsOf } from "../index";
import { FUNCTION_IDS } from "./functions";

const catalog = JSON.parse(readFileSync(new URL("../../../../shared/catalog/catalog.json", import.meta.url), "utf8")) as {
  functions: { id: string; title: string }[];
};

// Names the words give where the catalog's title reads differently to a person.
const renamed = new Set(["cleanup.clean", "cleanup.scan", "ui.show_steps"]);

describe("function names", () => {
  it("cover 78 distinct ids, every function of the built-in catalog among them", () => {
    expect(new Set(FUNCTION_IDS).size).toBe(78);
    for (const f of catalog.functions) expect(FUNCTION_IDS, f.id).toContain(f.id);
  });

  it("English on a Mac is the catalog's title", () => {
    const words = wordsOf("en", "macos").functions;
    for (const f of catalog.functions) if (!renamed.has(f.id)) expect(pick(words, f.id), f.id).toBe(f.title);
  });

  it.each<[string, string, string?]>([
    ["apps.app_status", "Teams, Outlook, OneDrive and Zoom"],
    ["apps.clear_cache", "Clear Zoom's temporary files", "Clear Teams' temporary files"],
    ["battery.set_low_power_mode", "Change Low Power Mode", "Change the power mode"],
    ["cleanup.clean", "Clean up junk"],
    ["cleanup.empty_trash", "Empty the Trash", "Empty the Recycle Bin"],
    ["cleanup.scan", "Junk scan"],
    ["network.wifi_power_cycle", "Turn Wi-Fi off and on"],
    ["printer.readd", "Remove and re-add the printer"],
    ["printer.set_address", "Reconnect the printer at its new address"],
    ["settings.get", "Check a Mac setting"],
    ["settings.set_system", "Change the Mac's sleep, startup sound, firewall or time"],
    ["system.disk_repair", "Repair the drive"],
    ["system.disk_verify", "Disk error check"],
    ["system.health_scan", "Health scan"],
    ["system.set_login_item", "Change a login item", "Change a startup app"],
    ["system.update_status", "macOS updates", "Windows Update"],
    ["ui.ask_choice", "Ask a question"],
    ["ui.open_settings", "Open System Settings", "Open Settings"],
    ["ui.show_steps", "Show steps to do by hand"],
  ])("%s", (id, mac, pc = mac) => {
    expect(pick(wordsOf("en", "macos").functions, id)).toBe(mac);
    expect(pick(wordsOf("en", "windows").functions, id)).toBe(pc);
  });

  it.each(LANGUAGES.map((l) => l.code))("%s knows no inherited name and no id outside the list", (code) => {
    const words = wordsOf(code, "macos").functions;
    for (const key of ["toString", "constructor", "__proto__", "hasOwnProperty", "system", "network.", "system.health_scan "])
      expect(pick(words, key), key).toBeUndefined();
    expect(Object.keys(words).sort()).toEqual([...FUNCTION_IDS].sort());
  });

  it.each(LANGUAGES.filter((l) => l.code !== "en").map((l) => l.code))("%s writes the Mac's names in its own words", (code) => {
    const english = wordsOf("en", "macos").functions;
    const theirs = wordsOf(code, "macos").functions;
    const same = FUNCTION_IDS.filter((id) => theirs[id] === english[id]);
    // Names of products and terms that stay as they are.
    for (const id of same) expect(["apps.app_status", "network.ping", "printer.list", "system.external_drives"].includes(id) || /DNS|Wi-Fi|Bluetooth/.test(theirs[id]), `${code} ${id}`).toBe(true);
  });
});
