// The browser's saved computers, sealed under a key the page cannot export:
// IndexedDB `corvanel` (version 1), store `vault`, the AES-GCM key under
// `key` and the sealed profile array under `profiles`. Nothing of a profile
// is kept anywhere else.
import type { PairedProfile } from "../core/client.js";

export type Profile = PairedProfile;

const NAME = "corvanel";
const STORE = "vault";
const KEY = "key";
const PROFILES = "profiles";

export interface Sealed {
  iv: Uint8Array<ArrayBuffer>;
  data: ArrayBuffer;
}

export class Vault {
  // Tests hand in a factory of their own; a page uses the browser's.
  constructor(private readonly factory: IDBFactory = indexedDB) {}

  /** The saved array; the key is made on a browser's first visit, so pages opened together share it. */
  async loadProfiles(): Promise<Profile[]> {
    const key = await this.vaultKey();
    const sealed = (await this.#read(PROFILES)) as Sealed | undefined;
    if (sealed === undefined) return [];
    // A record sealed under a key since lost fails here, and stays as it is.
    const plain = await crypto.subtle.decrypt({ name: "AES-GCM", iv: sealed.iv }, key, sealed.data);
    const profiles: unknown = JSON.parse(new TextDecoder().decode(plain));
    if (!Array.isArray(profiles)) throw new Error("the saved computers are not a list");
    return profiles as Profile[];
  }

  async saveProfiles(profiles: Profile[]): Promise<void> {
    const key = await this.vaultKey();
    const iv = crypto.getRandomValues(new Uint8Array(12));
    const data = await crypto.subtle.encrypt({ name: "AES-GCM", iv }, key, new TextEncoder().encode(JSON.stringify(profiles)));
    await this.#run("readwrite", (store) => store.put({ iv, data } satisfies Sealed, PROFILES));
  }

  /** The key, made and stored on first use; when two pages race, the first stored wins. */
  async vaultKey(): Promise<CryptoKey> {
    const stored = (await this.#read(KEY)) as CryptoKey | undefined;
    if (stored) return stored;
    const fresh = await crypto.subtle.generateKey({ name: "AES-GCM", length: 256 }, false, ["encrypt", "decrypt"]);
    let found: CryptoKey | undefined;
    await this.#run("readwrite", (store) => {
      const again = store.get(KEY);
      again.onsuccess = () => {
        found = again.result as CryptoKey | undefined;
        if (found === undefined) store.add(fresh, KEY);
      };
    });
    return found ?? fresh;
  }

  async #read(key: string): Promise<unknown> {
    let value: unknown;
    await this.#run("readonly", (store) => {
      const request = store.get(key);
      request.onsuccess = () => (value = request.result);
    });
    return value;
  }

  /** Opens the database, runs one transaction to its end and closes it. */
  async #run(mode: IDBTransactionMode, body: (store: IDBObjectStore) => void): Promise<void> {
    const db = await this.#open();
    try {
      await new Promise<void>((resolve, reject) => {
        const transaction = db.transaction(STORE, mode);
        transaction.oncomplete = () => resolve();
        transaction.onerror = () => reject(transaction.error ?? new Error("the vault could not be written"));
        transaction.onabort = () => reject(transaction.error ?? new Error("the vault transaction was aborted"));
        body(transaction.objectStore(STORE));
      });
    } finally {
      db.close();
    }
  }

  #open(): Promise<IDBDatabase> {
    return new Promise((resolve, reject) => {
      const request = this.factory.open(NAME, 1);
      request.onupgradeneeded = () => request.result.createObjectStore(STORE);
      request.onsuccess = () => resolve(request.result);
      request.onerror = () => reject(request.error ?? new Error("the vault could not be opened"));
    });
  }
}
