// The sealed store of saved computers, on fake-indexeddb: what lies in the
// store is sealed, two pages racing for the key end with one, and a record
// whose key went is refused and left alone.
import { IDBFactory } from "fake-indexeddb";
import { describe, expect, it } from "vitest";

import { type Profile, Vault } from "../src/browser/vault.js";

const profile: Profile = {
  relay: "wss://relay.example",
  hostId: "h1",
  dialToken: "tok",
  hostKey: "ab".repeat(32),
  deviceKey: "cd".repeat(32),
  hostName: "desk",
  relays: ["wss://relay.example"],
};

function raw(factory: IDBFactory, mode: IDBTransactionMode, body: (store: IDBObjectStore) => IDBRequest): Promise<unknown> {
  return new Promise((resolve, reject) => {
    const open = factory.open("corvanel", 1);
    open.onsuccess = () => {
      const db = open.result;
      const request = body(db.transaction("vault", mode).objectStore("vault"));
      request.onsuccess = () => {
        db.close();
        resolve(request.result);
      };
      request.onerror = () => reject(request.error);
    };
    open.onerror = () => reject(open.error);
  });
}

describe("the vault", () => {
  it("reads nothing from a fresh browser and its own writing back", async () => {
    const vault = new Vault(new IDBFactory());
    expect(await vault.loadProfiles()).toEqual([]);
    await vault.saveProfiles([profile]);
    expect(await vault.loadProfiles()).toEqual([profile]);
    await vault.saveProfiles([]);
    expect(await vault.loadProfiles()).toEqual([]);
  });

  it("keeps only the sealed record, with a fresh IV each writing, under a key that cannot leave", async () => {
    const factory = new IDBFactory();
    const vault = new Vault(factory);
    await vault.saveProfiles([profile]);
    const first = (await raw(factory, "readonly", (s) => s.get("profiles"))) as { iv: Uint8Array; data: ArrayBuffer };
    await vault.saveProfiles([profile]);
    const second = (await raw(factory, "readonly", (s) => s.get("profiles"))) as { iv: Uint8Array; data: ArrayBuffer };
    expect(first.iv).toHaveLength(12);
    expect(Buffer.from(first.iv).equals(Buffer.from(second.iv))).toBe(false);
    // The JSON text and the cipher's 16-byte tag.
    expect(first.data.byteLength).toBe(new TextEncoder().encode(JSON.stringify([profile])).length + 16);
    expect(Buffer.from(first.data).toString("latin1")).not.toContain(profile.deviceKey);
    expect(await raw(factory, "readonly", (s) => s.getAllKeys())).toEqual(["key", "profiles"]);
    const key = await vault.vaultKey();
    expect(key.extractable).toBe(false);
    await expect(crypto.subtle.exportKey("raw", key)).rejects.toThrow();
  });

  it("gives two pages racing on a fresh browser the one key stored first", async () => {
    const factory = new IDBFactory();
    const [a, b] = await Promise.all([new Vault(factory).vaultKey(), new Vault(factory).vaultKey()]);
    const iv = new Uint8Array(12);
    const sealed = await crypto.subtle.encrypt({ name: "AES-GCM", iv }, a, new Uint8Array([1, 2, 3]));
    expect(new Uint8Array(await crypto.subtle.decrypt({ name: "AES-GCM", iv }, b, sealed))).toEqual(new Uint8Array([1, 2, 3]));
    // What both pages wrote afterwards reads with the stored key.
    await new Vault(factory).saveProfiles([profile]);
    expect(await new Vault(factory).loadProfiles()).toEqual([profile]);
  });

  it.each([
    ["the key record went", (s: IDBObjectStore) => s.delete("key")],
    ["the record was sealed by another key", (s: IDBObjectStore) => s.put({ iv: new Uint8Array(12), data: new ArrayBuffer(40) }, "profiles")],
  ])("refuses to read when %s and leaves the record as it was", async (_, damage) => {
    const factory = new IDBFactory();
    const vault = new Vault(factory);
    await vault.saveProfiles([profile]);
    await raw(factory, "readwrite", damage);
    const before = await raw(factory, "readonly", (s) => s.get("profiles"));
    await expect(vault.loadProfiles()).rejects.toThrow();
    expect(await raw(factory, "readonly", (s) => s.get("profiles"))).toEqual(before);
  });
});
