// What the calendar shows on a day: the feed's events sorted into files,
// dates found in files and reminders, the horses' birthdays, the markers of
// a day cell, and the colours of the diary categories.
import type { BadgeVariant } from '$lib/components/horses/Badge.svelte';
import type { CalendarEvent } from '$lib/services/diary-calendar';
import type { FileDateSource } from '$lib/services/documents';
import { isBirthdayOn, parseDateParts } from '$lib/horses/diary-categories';

export interface DayEvents {
	files: CalendarEvent[];
	suggestions: CalendarEvent[];
	reminders: CalendarEvent[];
}

export function groupEventsByDay(events: CalendarEvent[], horseId: string | null): Map<string, DayEvents> {
	const days = new Map<string, DayEvents>();
	for (const event of events) {
		if (horseId && event.horseId !== horseId) continue;
		let day = days.get(event.date);
		if (!day) days.set(event.date, (day = { files: [], suggestions: [], reminders: [] }));
		if (event.eventType === 'document') day.files.push(event);
		else if (event.eventType === 'suggestion') day.suggestions.push(event);
		else day.reminders.push(event);
	}
	return days;
}

export interface BirthdayHorse {
	horseId: string;
	name?: string;
	dateOfBirth?: string;
	isActive?: boolean;
}

export function birthdaysOn<T extends BirthdayHorse>(horses: T[], day: string, horseId: string | null): T[] {
	const parts = parseDateParts(day);
	if (!parts) return [];
	return horses.filter(
		(h) =>
			h.dateOfBirth &&
			h.isActive !== false &&
			(!horseId || h.horseId === horseId) &&
			isBirthdayOn(h.dateOfBirth, parts.year, parts.month, parts.day)
	);
}

export type MarkerKind = 'analyses' | 'reminders' | 'files' | 'found' | 'birthdays';
export const MARKER_ORDER: MarkerKind[] = ['analyses', 'reminders', 'files', 'found', 'birthdays'];

export function dayMarkers(
	day: string,
	analysisDays: Set<string>,
	events: DayEvents | undefined,
	birthdays: number
): MarkerKind[] {
	const present: Record<MarkerKind, boolean> = {
		analyses: analysisDays.has(day),
		reminders: (events?.reminders.length ?? 0) > 0,
		files: (events?.files.length ?? 0) > 0,
		found: (events?.suggestions.length ?? 0) > 0,
		birthdays: birthdays > 0
	};
	return MARKER_ORDER.filter((kind) => present[kind]);
}

const CATEGORY_COLOURS: Record<string, BadgeVariant> = {
	veterinary: 'red',
	vaccinations: 'sky',
	drugs: 'violet',
	feed: 'amber',
	supplements: 'lime',
	shoeing: 'orange',
	osteopath: 'teal',
	dentist: 'cyan',
	coggins: 'indigo',
	vermifugo: 'rose',
	boarding: 'emerald'
};

export function categoryColour(category: string | undefined): BadgeVariant {
	return (category && CATEGORY_COLOURS[category]) || 'sky';
}

/** A found date as the source of a prefilled diary entry. */
export function suggestionSource(event: CalendarEvent): FileDateSource {
	return {
		horseId: event.horseId,
		dateId: event.diaryId,
		date: event.date,
		due: event.due === true,
		title: event.message ?? '',
		fileName: event.file?.name ?? ''
	};
}

/** Diary events of these categories may carry an option value as their message. */
export const OPTION_MESSAGE_CATEGORIES = new Set(['vaccinations', 'shoeing', 'coggins']);

/** Days with analyses from the counts reply ({data: [{date, count}]}). */
export function analysisDaysOf(reply: unknown): Set<string> {
	const data = (reply as { data?: { date?: string; count?: number }[] } | null)?.data;
	const days = new Set<string>();
	if (Array.isArray(data))
		for (const entry of data) if (typeof entry?.date === 'string') days.add(entry.date.slice(0, 10));
	return days;
}
