// The page's own stores, wired to the real English catalogue.
import { expect, it, vi } from 'vitest';
import { currentLanguage, englishCatalogue, provideLocaleReport, t, useTranslation } from './index';

// A switch here tells no account (the page's wiring joins the real report).
provideLocaleReport(async () => {});

it('starts in English in an English browser and serves the English texts', () => {
	expect(navigator.language).toBe('en-US');
	expect(currentLanguage.current).toBe('en');
	expect(t('language')).toBe('Select Language');
	expect(t('guideTour.stepProgress', { current: 2, total: 11 })).toBe('Step 2 of 11');
	expect(t('guideTour.stepProgress')).toBe('Step {current} of {total}');
	expect(t('guideTour')).toBe('guideTour');
	expect(useTranslation().t('analysisQuiz.questionProgress', { current: 1, total: 7 })).toBe('Question 1 of 7');
	expect(englishCatalogue.language).toBe('Select Language');
});

it('gives the document the language it shows, once the texts of a switch are in', async () => {
	expect(document.documentElement.lang).toBe('en');
	currentLanguage.set('de');
	await vi.waitFor(() => expect(currentLanguage.current).toBe('de'));
	expect(document.documentElement.lang).toBe('de');
	expect(t('language')).not.toBe('Select Language');
	currentLanguage.set('en');
	await vi.waitFor(() => expect(document.documentElement.lang).toBe('en'));
});
