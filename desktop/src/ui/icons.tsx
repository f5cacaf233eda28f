import type { ComponentChildren } from "preact";

function line(children: ComponentChildren, box = 16, stroke = 1.8, defaultSize = 16) {
  return ({ size = defaultSize }: { size?: number }) => (
    <svg class="icon" width={size} height={size} viewBox={`0 0 ${box} ${box}`} fill="none" stroke="currentColor"
      stroke-width={stroke} stroke-linecap="round" stroke-linejoin="round" aria-hidden="true">
      {children}
    </svg>
  );
}

export const CheckIcon = line(<path d="M3 8.5l3 3 7-7" />);
export const WarnIcon = line(<><path d="M8 3v6" /><path d="M8 12.5v.01" /></>);
export const CrossIcon = line(<path d="M4 4l8 8M12 4l-8 8" />);
export const ChevronIcon = line(<path d="M6 3.5L10.5 8 6 12.5" />);
export const AttachIcon = line(<><rect x="3" y="4" width="14" height="12" rx="2" /><path d="M3 13l4-4 3 3 2-2 5 5" /></>, 20, 1.8, 18);
export const SendIcon = line(<path d="M10 16V4M5 9l5-5 5 5" />, 20, 2);
export const HistoryIcon = line(<><path d="M2.5 8a5.5 5.5 0 1 0 1.6-3.9" /><path d="M2.5 2.5v2.5H5" /><path d="M8 5v3l2 1.5" /></>);
export const GlobeIcon = line(<><circle cx="8" cy="8" r="6" /><path d="M2 8h12M8 2c2 2 2 10 0 12M8 2c-2 2-2 10 0 12" /></>);
export const SettingsIcon = line(<><circle cx="8" cy="8" r="2.2" /><path d="M8 1.8v2M8 12.2v2M1.8 8h2M12.2 8h2M3.6 3.6L5 5M11 11l1.4 1.4M3.6 12.4L5 11M11 5l1.4-1.4" /></>);
export const KeyIcon = line(<><circle cx="5.5" cy="10.5" r="2.8" /><path d="M7.5 8.5L13 3M11 5l1.5 1.5" /></>);
export const CloudAlertIcon = line(<><path d="M4.5 12.5h7a3 3 0 0 0 .3-6A4 4 0 0 0 4 7a2.8 2.8 0 0 0 .5 5.5z" /><path d="M8 7.5v2M8 11v.01" /></>);
export const WifiOffIcon = line(<><path d="M2 2l12 12" /><path d="M1.5 6a10 10 0 0 1 3.5-2M14.5 6a10 10 0 0 0-5-2.4M4 8.8a6 6 0 0 1 2-1.2M8 12.5v.01" /></>);
export const DownloadIcon = line(<><path d="M8 2.5v8M4.5 7L8 10.5 11.5 7" /><path d="M3 13.5h10" /></>);
export const BatteryIcon = line(<><rect x="1.5" y="5" width="11.5" height="6" rx="1.5" /><path d="M14.5 7v2" /></>);
export const DiskIcon = line(<><rect x="2" y="4" width="12" height="8" rx="2" /><path d="M11 8h.01" /></>);
export const WifiIcon = line(<path d="M1.5 6a10 10 0 0 1 13 0M4 8.8a6 6 0 0 1 8 0M6.5 11.3a2.4 2.4 0 0 1 3 0M8 13.5v.01" />);
export const MemoryIcon = line(<><rect x="2" y="4.5" width="12" height="7" rx="1" /><path d="M5 4.5v7M8 4.5v7M11 4.5v7" /></>);
export const EthernetIcon = line(<><rect x="3" y="5" width="10" height="8" rx="1" /><path d="M6 13v-3M8 13v-3M10 13v-3M6 5V3h4v2" /></>);
export const PrinterIcon = line(<><path d="M4.5 6V2.5h7V6" /><rect x="2" y="6" width="12" height="5.5" rx="1" /><path d="M4.5 9.5h7v4h-7z" /></>);
export const StopIcon = ({ size = 16 }: { size?: number }) => (
  <svg class="icon" width={size} height={size} viewBox="0 0 16 16" aria-hidden="true">
    <rect x="4" y="4" width="8" height="8" rx="1.5" fill="currentColor" />
  </svg>
);
