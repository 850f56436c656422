// Dates as the back end writes them.

const DATE_ONLY = /^\d{4}-\d{2}-\d{2}$/;
// A zone after the time: "Z", or "+hh:mm" / "-hhmm" after the time part.
const HAS_ZONE = /(Z|[+-]\d{2}(:?\d{2})?)$/i;

/**
 * A date or null. "YYYY-MM-DD" is UTC midnight; a date-time with its zone is read
 * with it; any other text is read as UTC; a number is epoch milliseconds; a Date
 * is taken as it is; anything unreadable gives null.
 */
export function parseServerDate(value: unknown): Date | null {
	if (value instanceof Date) return Number.isNaN(value.getTime()) ? null : value;
	if (typeof value === 'number') {
		const d = new Date(value);
		return Number.isFinite(value) && !Number.isNaN(d.getTime()) ? d : null;
	}
	if (typeof value !== 'string') return null;
	const text = value.trim();
	if (!text) return null;
	let d: Date;
	if (DATE_ONLY.test(text)) d = new Date(`${text}T00:00:00Z`);
	else if (HAS_ZONE.test(text.slice(10))) d = new Date(text);
	else d = new Date(`${text}Z`);
	return Number.isNaN(d.getTime()) ? null : d;
}
