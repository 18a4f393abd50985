// Temporary: the few record readers the computer client needs, until records.ts lands with the real ones.
import { isRecord, member, numberOf, textOf } from "./values.js";

export interface TermRow {
  id: string;
  name: string;
  cwd: string;
  folder: string;
  agent: string;
  state: string;
  message: string;
  running: boolean;
  dead: boolean;
  kind: string;
  answerable: boolean;
  createdAt: number;
  chat: string;
  updatedAt: number;
}

export interface ComputerStatus {
  version: string;
  relay: { configured: boolean; connected: boolean; removed: boolean; error: string };
  devices: Array<{ key: string; name: string; until: number; here: boolean }>;
  awake: "plugged" | "working" | "off";
  holding: boolean;
}

export interface ModelInfo {
  id: string;
  name: string;
  efforts?: string[];
}

export function readTermRows(value: unknown): TermRow[] {
  if (!Array.isArray(value)) return [];
  return value.map((row: unknown) => {
    const status = member(row, "status");
    const live = textOf(member(row, "liveCwd"));
    const keys = member(status, "keys");
    return {
      id: textOf(member(row, "id")),
      name: textOf(member(row, "name")),
      cwd: live !== "" ? live : textOf(member(row, "cwd")),
      folder: textOf(member(row, "cwd")),
      agent: textOf(member(row, "agent")),
      state: textOf(member(status, "state")),
      message: textOf(member(status, "msg")),
      running: member(row, "running") === true && member(row, "dead") !== true,
      dead: member(row, "dead") === true,
      kind: textOf(member(status, "kind")),
      answerable: keys !== undefined && keys !== null,
      createdAt: numberOf(member(row, "createdAt")),
      chat: textOf(member(row, "chat")),
      updatedAt: numberOf(member(status, "updatedAt")),
    };
  });
}

export function readComputerStatus(value: unknown): ComputerStatus {
  const relay = member(value, "relay");
  const devices = member(value, "devices");
  const awake = member(value, "awake");
  return {
    version: textOf(member(value, "version")),
    relay: {
      configured: member(relay, "configured") === true,
      connected: member(relay, "connected") === true,
      removed: member(relay, "removed") === true,
      error: textOf(member(relay, "error")),
    },
    devices: Array.isArray(devices)
      ? devices.map((d: unknown) => ({
          key: textOf(member(d, "key")),
          name: textOf(member(d, "name")),
          until: numberOf(member(d, "until")),
          here: member(d, "here") === true,
        }))
      : [],
    awake: awake === "plugged" || awake === "working" ? awake : "off",
    holding: member(value, "holding") === true,
  };
}

const filled = (value: unknown): value is string => typeof value === "string" && value.trim() !== "";

export function readModelList(value: unknown): ModelInfo[] {
  if (!Array.isArray(value)) throw new Error("Invalid model list.");
  const seen = new Set<string>();
  const models: ModelInfo[] = [];
  for (const entry of value as unknown[]) {
    if (!isRecord(entry) || !filled(entry["id"]) || !filled(entry["name"])) continue;
    const efforts = entry["efforts"];
    if (efforts !== undefined && !(Array.isArray(efforts) && efforts.every((e) => typeof e === "string"))) continue;
    if (seen.has(entry["id"])) continue;
    seen.add(entry["id"]);
    models.push(efforts === undefined ? { id: entry["id"], name: entry["name"] } : { id: entry["id"], name: entry["name"], efforts });
  }
  return models;
}
