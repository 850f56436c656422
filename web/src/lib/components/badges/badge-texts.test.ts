// Badge names and descriptions come from the catalogue of the page language.
import { describe, expect, it } from 'vitest';
import { fillPlaceholders, lookupText, type MessageCatalogue } from '$lib/i18n/catalogue';
import { DEFAULT_BADGES, LOCKED_BADGES } from '$lib/services/badges';
import { badgeTexts } from './badge-texts';

const catalogues = import.meta.glob<MessageCatalogue>('../../i18n/locales/*.json', { eager: true, import: 'default' });
const translateIn = (language: string) => (key: string) => {
	const text = lookupText(catalogues[`../../i18n/locales/${language}.json`], key);
	return text === undefined ? key : fillPlaceholders(text, {});
};
const LANGUAGES = ['en', 'it', 'de', 'fr', 'es', 'nl', 'pt', 'sv', 'pl', 'no', 'da'];
const BADGES = [...DEFAULT_BADGES, ...LOCKED_BADGES];

describe('badgeTexts', () => {
	it.each(LANGUAGES)('every badge has its own name and description in %s', (language) => {
		const texts = BADGES.map((badge) => badgeTexts(badge, translateIn(language)));
		// Each badge's name is the catalogue's own, not the English one it came with.
		for (const [i, badge] of BADGES.entries()) {
			if (language !== 'en') expect(texts[i].title).not.toBe(badge.title);
		}
		expect(new Set(texts.map((t) => t.title)).size).toBe(BADGES.length);
		// English is the texts the badges come with.
		if (language === 'en') expect(texts).toEqual(BADGES.map(({ title, description }) => ({ title, description })));
		expect(translateIn(language)('badges.subtitle')).not.toBe('badges.subtitle');
	});

	it.each([
		['es', 'first-stride', 'Primer tranco'],
		['es', 'stable-keeper', 'Guardián del establo'],
		['de', 'winner-horse', 'Siegerpferd']
	])('in %s, %s reads %s', (language, id, title) => {
		const badge = BADGES.find((b) => b.id === id)!;
		expect(badgeTexts(badge, translateIn(language)).title).toBe(title);
	});

	it('keeps the texts of a badge the catalogue does not know', () => {
		expect(
			badgeTexts({ id: 'night-owl', title: 'Night Owl', description: 'Ride after dark' }, translateIn('es'))
		).toEqual({
			title: 'Night Owl',
			description: 'Ride after dark'
		});
	});
});
