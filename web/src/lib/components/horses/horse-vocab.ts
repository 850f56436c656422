// The horse vocabularies every horse screen shows (genders, coat colours,
// breeds), the UELN and microchip rules, and the colours of the small dots
// that stand for a coat or a gender.

export const HORSE_GENDERS = ['stallion', 'mare', 'gelding'] as const;

export const HORSE_COLORS = [
	'bay',
	'dark bay',
	'seal brown',
	'black',
	'chestnut',
	'liver chestnut',
	'gray',
	'roan',
	'dun',
	'buckskin',
	'palomino',
	'grullo',
	'cremello',
	'perlino',
	'silver',
	'pinto',
	'spotted',
	'white',
	'other'
] as const;

export const HORSE_BREEDS = [
	'akhal-teke',
	'american saddlebred',
	'andalusian',
	'anglo-arabian',
	'appaloosa',
	'arabian',
	'ardennes',
	'bardigiano',
	'barock pinto',
	'belgian draft',
	'belgian warmblood',
	'breton',
	'camargue',
	'cleveland bay',
	'clydesdale',
	'connemara pony',
	'criollo',
	'danish warmblood',
	'dole',
	'don horse',
	'falabella',
	'finnhorse',
	'fjord horse',
	'friesian',
	'gelderlander',
	'gotland pony',
	'gypsy vanner',
	'hackney',
	'haflinger',
	'hanoverian',
	'holsteiner',
	'hucul',
	'icelandic horse',
	'irish draught',
	'irish sport horse',
	'italian saddle horse',
	'italian trotter',
	'knabstrupper',
	'konik',
	'kwpn',
	'lipizzaner',
	'lusitano',
	'mangalarga marchador',
	'maremmano',
	'marwari',
	'miniature horse',
	'missouri fox trotter',
	'morgan',
	'murgese',
	'mustang',
	'new forest pony',
	'noriker',
	'oldenburg',
	'paint horse',
	'paso fino',
	'percheron',
	'peruvian paso',
	'pura raza española',
	'quarter horse',
	'rocky mountain horse',
	'selle français',
	'shetland pony',
	'shire',
	'standardbred',
	'suffolk punch',
	'swedish warmblood',
	'tennessee walking horse',
	'thoroughbred',
	'trakehner',
	'vladimir heavy draft',
	'warmblood',
	'welsh pony',
	'westphalian',
	'zangersheide',
	'other'
] as const;

/** A 3-digit country code, then 12 upper-case letters or digits. */
export const UELN_PATTERN = /^\d{3}[A-Z0-9]{12}$/;
export const UELN_LENGTH = 15;
export const MICROCHIP_LENGTH = 15;

export function normalizeUeln(text: string): string {
	return text
		.toUpperCase()
		.replace(/[^A-Z0-9]/g, '')
		.slice(0, UELN_LENGTH);
}

export const isValidUeln = (text: string): boolean => UELN_PATTERN.test(text);

export function normalizeMicrochip(text: string): string {
	return text.replace(/\D/g, '').slice(0, MICROCHIP_LENGTH);
}

export const isValidMicrochip = (text: string): boolean => /^\d{15}$/.test(text);

type Translate = (key: string) => string;

/** "Connemara" from "CONNEMARA": a name the lists do not know, with one capital. */
function capitalised(value: string): string {
	return value.charAt(0).toUpperCase() + value.slice(1).toLowerCase();
}

function label(list: readonly string[], group: string, value: string | null | undefined, t: Translate): string {
	if (!value) return '';
	const key = value.toLowerCase();
	return list.includes(key) ? t(`horses.lists.${group}.${key}`) : capitalised(value);
}

export const colorLabel = (value: string | null | undefined, t: Translate): string =>
	label(HORSE_COLORS, 'colors', value, t);
export const breedLabel = (value: string | null | undefined, t: Translate): string =>
	label(HORSE_BREEDS, 'breeds', value, t);

export interface VocabularyOption {
	value: string;
	name: string;
}

function options(list: readonly string[], group: string, t: Translate, locale: string): VocabularyOption[] {
	const collator = new Intl.Collator(locale);
	const named = list
		.filter((v) => v !== 'other')
		.map((value) => ({ value, name: t(`horses.lists.${group}.${value}`) }))
		.sort((a, b) => collator.compare(a.name, b.name));
	return [...named, { value: 'other', name: t(`horses.lists.${group}.other`) }];
}

export const colorOptions = (t: Translate, locale: string): VocabularyOption[] =>
	options(HORSE_COLORS, 'colors', t, locale);
export const breedOptions = (t: Translate, locale: string): VocabularyOption[] =>
	options(HORSE_BREEDS, 'breeds', t, locale);

export type CoatDotStyle = 'plain' | 'halves' | 'gradient2' | 'gradient3' | 'patches';
export interface CoatDot {
	style: CoatDotStyle;
	colors: string[];
}

const COAT_DOTS: Record<string, CoatDot> = {
	bay: { style: 'halves', colors: ['#7E583C', '#333333'] },
	'dark bay': { style: 'halves', colors: ['#4A2F1E', '#1A1A1A'] },
	'seal brown': { style: 'gradient2', colors: ['#000000', '#7B3F00'] },
	black: { style: 'plain', colors: ['#333333'] },
	chestnut: { style: 'plain', colors: ['#986B4A'] },
	'liver chestnut': { style: 'plain', colors: ['#5A3421'] },
	gray: { style: 'gradient2', colors: ['#333333', '#EDECEC'] },
	roan: { style: 'gradient3', colors: ['#333333', '#814531', '#EDECEC'] },
	dun: { style: 'halves', colors: ['#C4A46A', '#333333'] },
	buckskin: { style: 'halves', colors: ['#D6A75C', '#333333'] },
	palomino: { style: 'halves', colors: ['#EEC694', '#EDECEC'] },
	grullo: { style: 'halves', colors: ['#333333', '#808080'] },
	cremello: { style: 'halves', colors: ['#E6D8B0', '#E6D8B0'] },
	perlino: { style: 'halves', colors: ['#E6D8B0', '#C2A16D'] },
	silver: { style: 'halves', colors: ['#C0C0C0', '#4B4B4B'] },
	pinto: { style: 'patches', colors: ['#FFFFFF', '#000000'] },
	spotted: { style: 'patches', colors: ['#FFFFFF', '#6B5140'] },
	white: { style: 'plain', colors: ['#FFFFFF'] }
};
const OTHER_COAT: CoatDot = COAT_DOTS.bay;
const NO_COAT: CoatDot = { style: 'plain', colors: ['#CCCCCC'] };

/** How the coat-colour dot draws a colour: unlisted text as "other", nothing as grey. */
export function coatDot(color: string | null | undefined): CoatDot {
	if (!color) return NO_COAT;
	return COAT_DOTS[color.toLowerCase()] ?? OTHER_COAT;
}

const GENDER_DOTS: Record<string, string> = { mare: '#F9A8D4', stallion: '#93C5FD', gelding: '#FDE047' };

export function genderDotColor(gender: string | null | undefined): string {
	return GENDER_DOTS[(gender ?? '').toLowerCase()] ?? '#CCCCCC';
}

/** The gender badge's colour, or null for a gender that shows no badge. */
export function genderBadgeColor(gender: string | null | undefined): 'pink' | 'blue' | 'yellow' | null {
	const key = (gender ?? '').toLowerCase();
	return key === 'mare' ? 'pink' : key === 'stallion' ? 'blue' : key === 'gelding' ? 'yellow' : null;
}

/** First letters of the first two words, upper-cased; "?" without any. */
export function initials(name: string | null | undefined): string {
	const letters = (name ?? '')
		.split(/\s+/)
		.filter(Boolean)
		.slice(0, 2)
		.map((w) => w.charAt(0).toUpperCase())
		.join('');
	return letters || '?';
}
