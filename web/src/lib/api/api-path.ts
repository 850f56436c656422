// Back-end paths built from values that come from data (ids from replies, from
// the offline store, from links): each value becomes one encoded path segment,
// so an id like "../users/me" stays an id and never reaches another endpoint.
//
//   apiPath`/horses/${horseId}/shares/${shareId}`   -> "/horses/h%2F1/shares/7"
//   apiPath`/analyses?${new URLSearchParams({ page: '2' })}`
/** The text of a refused path. */
export const INVALID_IDENTIFIER = 'Invalid identifier';

const DOT_SEGMENT = /^(?:\.|%2e){1,2}$/i;

function piece(value: unknown, inQuery: boolean): string {
	if (value instanceof URLSearchParams) {
		// A whole query, already encoded by URLSearchParams; only after the "?".
		if (!inQuery) throw new Error(INVALID_IDENTIFIER);
		return value.toString();
	}
	const text = typeof value === 'number' && Number.isFinite(value) ? String(value) : value;
	if (typeof text !== 'string') throw new Error(INVALID_IDENTIFIER);
	// An empty, "." or ".." segment would name another path than the one meant.
	if (!inQuery && (text === '' || text === '.' || text === '..')) throw new Error(INVALID_IDENTIFIER);
	return encodeURIComponent(text);
}

/** A back-end path whose every interpolated value is one encoded segment (or, after "?", one encoded value). */
export function apiPath(strings: TemplateStringsArray, ...values: unknown[]): string {
	let out = strings[0];
	values.forEach((value, i) => {
		out += piece(value, out.includes('?')) + strings[i + 1];
	});
	return out;
}

/** True when a path has a "." or ".." segment (also percent-encoded) before its query. */
export function hasDotSegment(path: string): boolean {
	const end = path.search(/[?#]/);
	return (end < 0 ? path : path.slice(0, end)).split('/').some((segment) => DOT_SEGMENT.test(segment));
}
