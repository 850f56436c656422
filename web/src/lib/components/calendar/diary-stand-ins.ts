// Birthdays: a horse born on 29 February has its birthday on 28 February in
// years that are not leap years, and none in its birth year.

export function parseDateParts(text: string | null | undefined): { year: number; month: number; day: number } | null {
	const m = /^(\d{4})-(\d{2})-(\d{2})/.exec(String(text ?? ''));
	if (!m) return null;
	const [year, month, day] = [Number(m[1]), Number(m[2]), Number(m[3])];
	if (month < 1 || month > 12 || day < 1 || day > 31) return null;
	return { year, month, day };
}

const isLeapYear = (y: number) => (y % 4 === 0 && y % 100 !== 0) || y % 400 === 0;

export function isBirthdayOn(dateOfBirth: string | null | undefined, year: number, month: number, day: number): boolean {
	const born = parseDateParts(dateOfBirth);
	if (!born || year <= born.year) return false;
	if (born.month === 2 && born.day === 29 && !isLeapYear(year)) return month === 2 && day === 28;
	return born.month === month && born.day === day;
}

export function isBirthdayToday(dateOfBirth: string | null | undefined, now = new Date()): boolean {
	return isBirthdayOn(dateOfBirth, now.getFullYear(), now.getMonth() + 1, now.getDate());
}

export const DIARY_CATEGORY_ORDER = [
	'veterinary',
	'vaccinations',
	'drugs',
	'feed',
	'supplements',
	'shoeing',
	'osteopath',
	'dentist',
	'coggins',
	'vermifugo',
	'boarding'
] as const;
