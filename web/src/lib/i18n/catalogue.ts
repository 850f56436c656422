// Pure operations on message catalogues: nested groups whose leaves are texts,
// addressed by dotted keys such as "guideTour.stepProgress".

export interface MessageCatalogue {
	[name: string]: string | MessageCatalogue;
}

export type MessageParams = Record<string, unknown>;

const PLACEHOLDER = /\{([A-Za-z0-9_]+)\}/g;

function isPlainObject(value: unknown): value is Record<string, unknown> {
	return typeof value === 'object' && value !== null && !Array.isArray(value);
}

/** The text at `key`, or undefined when a part is missing or the key names a group. */
export function lookupText(catalogue: unknown, key: string): string | undefined {
	let node: unknown = catalogue;
	for (const part of key.split('.')) {
		if (!isPlainObject(node) || !Object.hasOwn(node, part)) return undefined;
		node = node[part];
	}
	return typeof node === 'string' ? node : undefined;
}

/**
 * Replaces every "{name}" for each name in `params`. Placeholders that params
 * does not name stay as written; params that no placeholder names are ignored.
 */
export function fillPlaceholders(text: string, params: MessageParams): string {
	return text.replace(PLACEHOLDER, (whole, name: string) =>
		Object.hasOwn(params, name) ? String(params[name]) : whole
	);
}

/** The placeholder names a text uses, each once, sorted. */
export function placeholderNames(text: string): string[] {
	return [...new Set(Array.from(text.matchAll(PLACEHOLDER), (m) => m[1]))].sort();
}

/**
 * Lays a translated catalogue over a base one: every base key survives, a
 * translated text replaces the base text, and keys only the override has stay.
 */
export function mergeCatalogues(base: unknown, override: unknown): unknown {
	if (isPlainObject(base) && isPlainObject(override)) {
		const merged: Record<string, unknown> = { ...override };
		for (const name of Object.keys(base)) {
			merged[name] = mergeCatalogues(base[name], override[name]);
		}
		return merged;
	}
	return override === null || override === undefined ? base : override;
}

/** Every text key of a catalogue, in catalogue order. */
export function catalogueKeys(catalogue: MessageCatalogue, prefix = ''): string[] {
	const keys: string[] = [];
	for (const [name, value] of Object.entries(catalogue)) {
		const key = prefix ? `${prefix}.${name}` : name;
		if (typeof value === 'string') keys.push(key);
		else keys.push(...catalogueKeys(value, key));
	}
	return keys;
}
