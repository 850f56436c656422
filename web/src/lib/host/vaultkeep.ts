// The encrypted secret store, through the host's "vaultkeep" plugin.
//
// A snapshot is one encrypted file, opened with a password; its key is derived
// by the host (Argon2id, salted from the app's salt file). Changes stay in host
// memory until `save` writes the file.
//
//   const vault = await Vaultkeep.load(`${appData}/auth-tokens.hold`, password);
//   const client = await vault.loadClient('velmora-auth').catch(() => vault.createClient('velmora-auth'));
//   const value = await client.getStore().get('tokens');   // Uint8Array | null
//   await client.getStore().remove('tokens');
//   await vault.save();
import { invoke } from './core';

/** Bytes as the page hands them over: a Uint8Array or plain numbers 0..255. */
export type BytesLike = Uint8Array | number[];

/** Where a vault secret lives: a vault name and a record in it. */
export interface SecretLocation {
	vault: string;
	record: string;
}

/** Work done on vault secrets inside the host; secrets never come back to the page. */
export type Procedure =
	| { type: 'GenerateKey'; payload: { output: SecretLocation } }
	| { type: 'PublicKey'; payload: { privateKey: SecretLocation } }
	| { type: 'Sign'; payload: { privateKey: SecretLocation; msg: number[] } };

const toArray = (bytes: BytesLike): number[] => Array.from(bytes);
const toBytes = (value: number[] | null): Uint8Array | null => (value === null ? null : Uint8Array.from(value));

/** Key-value records of one client. */
export class Store {
	constructor(
		readonly snapshotPath: string,
		readonly client: string
	) {}

	/** The record's bytes, or null when there is none. */
	async get(key: string): Promise<Uint8Array | null> {
		const value = await invoke<number[] | null>('plugin:vaultkeep|get_store_record', {
			snapshotPath: this.snapshotPath,
			client: this.client,
			key
		});
		return toBytes(value);
	}

	async insert(key: string, value: BytesLike): Promise<void> {
		await invoke<null>('plugin:vaultkeep|save_store_record', {
			snapshotPath: this.snapshotPath,
			client: this.client,
			key,
			value: toArray(value)
		});
	}

	/** Removes the record; resolves with the bytes it held, or null. */
	async remove(key: string): Promise<Uint8Array | null> {
		const value = await invoke<number[] | null>('plugin:vaultkeep|remove_store_record', {
			snapshotPath: this.snapshotPath,
			client: this.client,
			key
		});
		return toBytes(value);
	}
}

/** Secrets of one vault of a client: they can be written and used, not read back. */
export class Vault {
	constructor(
		readonly snapshotPath: string,
		readonly client: string,
		readonly name: string
	) {}

	async insert(recordPath: string, secret: BytesLike): Promise<void> {
		await invoke<null>('plugin:vaultkeep|save_secret', {
			snapshotPath: this.snapshotPath,
			client: this.client,
			vault: this.name,
			recordPath,
			secret: toArray(secret)
		});
	}
}

export class Client {
	constructor(
		readonly snapshotPath: string,
		readonly name: string
	) {}

	getStore(): Store {
		return new Store(this.snapshotPath, this.name);
	}

	getVault(name: string): Vault {
		return new Vault(this.snapshotPath, this.name, name);
	}

	/** Runs a procedure; GenerateKey answers null, PublicKey 32 bytes, Sign a 64-byte signature. */
	async executeProcedure(procedure: Procedure): Promise<Uint8Array | null> {
		const value = await invoke<number[] | null>('plugin:vaultkeep|execute_procedure', {
			snapshotPath: this.snapshotPath,
			client: this.name,
			procedure
		});
		return toBytes(value);
	}
}

export class Vaultkeep {
	private constructor(readonly snapshotPath: string) {}

	/**
	 * Opens the snapshot at an absolute path inside the app's folders; a missing
	 * file is an empty snapshot. Fails on a wrong password or a damaged file.
	 */
	static async load(snapshotPath: string, password: string): Promise<Vaultkeep> {
		await invoke<null>('plugin:vaultkeep|initialize', { snapshotPath, password });
		return new Vaultkeep(snapshotPath);
	}

	/** An existing client; fails when the snapshot has none of that name. */
	async loadClient(name: string): Promise<Client> {
		await invoke<null>('plugin:vaultkeep|load_client', { snapshotPath: this.snapshotPath, client: name });
		return new Client(this.snapshotPath, name);
	}

	/** Creates the client when it is missing (an existing one is kept as it is). */
	async createClient(name: string): Promise<Client> {
		await invoke<null>('plugin:vaultkeep|create_client', { snapshotPath: this.snapshotPath, client: name });
		return new Client(this.snapshotPath, name);
	}

	/** Writes the encrypted snapshot file (mode 0600). */
	async save(): Promise<void> {
		await invoke<null>('plugin:vaultkeep|save', { snapshotPath: this.snapshotPath });
	}
}
