// Calm tiles of the last health scan (Settings' This Mac shows them).
import { useWords } from "../../i18n";
import type { Readout } from "../../lib/scan";
import { BatteryIcon, DiskIcon, EthernetIcon, MemoryIcon, PrinterIcon, WifiIcon } from "../../ui/icons";
import "./home.css";

const ICONS = { battery: BatteryIcon, disk: DiskIcon, wifi: WifiIcon, ethernet: EthernetIcon, memory: MemoryIcon, printer: PrinterIcon };

export function Readouts({ tiles }: { tiles: readonly Readout[] }) {
  const words = useWords();
  if (tiles.length === 0) return null;
  return (
    <ul class={`readouts readouts-${tiles.length}`} aria-label={words.ui.readouts}>
      {tiles.map((tile) => {
        const Icon = ICONS[tile.icon];
        return (
          <li key={tile.id} class={`readout readout-${tile.tone}`} title={tile.detail}>
            <span class="readout-icon"><Icon /></span>
            <span class="readout-label">{tile.label}</span>
            <span class="readout-value">{tile.tone !== "ok" && <span class="readout-dot" aria-hidden="true" />}{tile.value}</span>
            {tile.note && <span class="readout-note">{tile.note}</span>}
          </li>
        );
      })}
    </ul>
  );
}
