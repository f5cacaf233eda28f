import { useEffect, useState } from "preact/hooks";
import { type Platform, platform } from "../lib/env";
import type { LanguageInfo } from "../lib/types";
import { german } from "./de";
import { english } from "./en";
import { spanish } from "./es";
import { french } from "./fr";
import { italian } from "./it";
import { portuguese } from "./pt";
import type { Builder, Words } from "./shape";

export type { Elapsed, Words } from "./shape";

export type Language = "en" | "de" | "fr" | "es" | "it" | "pt";

export const LANGUAGES: readonly { code: Language; build: Builder }[] = [
  { code: "en", build: english },
  { code: "de", build: german },
  { code: "fr", build: french },
  { code: "es", build: spanish },
  { code: "it", build: italian },
  { code: "pt", build: portuguese },
];

const builders = new Map<string, Builder>(LANGUAGES.map((l) => [l.code, l.build]));

export function wordsOf(language: Language, on: Platform = platform): Words {
  return builders.get(language)!(on);
}

let current: Language = "en";
let built: Words | undefined;
const redraws = new Set<() => void>();

export function currentLanguage(): Language {
  return current;
}

/** The current table, built on first use after a change so no old word lingers. */
export function t(): Words {
  built ??= wordsOf(current);
  return built;
}

export function setLanguage(language: Language): void {
  if (language === current) return;
  current = language;
  built = undefined;
  if (typeof document !== "undefined") document.documentElement.lang = t().locale;
  for (const redraw of [...redraws]) redraw();
}

export function useWords(): Words {
  const [, bump] = useState(0);
  useEffect(() => {
    const redraw = () => bump((n) => n + 1);
    redraws.add(redraw);
    return () => void redraws.delete(redraw);
  }, []);
  return t();
}

/** A word under a key the host or the service sent; only the group's own keys count. */
export function pick<V>(group: Readonly<Record<string, V>>, key: string): V | undefined {
  return Object.hasOwn(group, key) ? group[key] : undefined;
}

export function decimal(value: number): string {
  return new Intl.NumberFormat(t().locale, { maximumFractionDigits: 1, useGrouping: false })
    .format(Math.round(value * 10) / 10);
}

export function oneDecimal(value: number): string {
  return new Intl.NumberFormat(t().locale, { minimumFractionDigits: 1, maximumFractionDigits: 1, useGrouping: false })
    .format(Number(value.toFixed(1)));
}

export function count(value: number): string {
  return new Intl.NumberFormat(t().locale, { maximumFractionDigits: 0 }).format(value);
}

export function ours(tag: string): Language | undefined {
  const code = tag.split(/[-_]/, 1)[0].toLowerCase();
  return builders.has(code) ? (code as Language) : undefined;
}

export function resolveLanguage(choice: string, system: readonly string[]): Language {
  if (builders.has(choice)) return choice as Language;
  for (const tag of system) {
    const found = ours(tag);
    if (found) return found;
  }
  return "en";
}

export function spokenIn(info: LanguageInfo): Language {
  return ours(info.language) ?? "en";
}
