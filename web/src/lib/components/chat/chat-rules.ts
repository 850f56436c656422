// The assistant chat's rules as plain functions: opening texts, limits of a
// message and its photos, the photo scale, and the in-app routes that the
// assistant's actions open.
import type { ChatAction, ChatMessage, FocusTopic } from '$lib/services/ai-api';

export const MAX_MESSAGE_LENGTH = 4000;
export const MAX_CHAT_PHOTOS = 3;
export const MAX_PHOTO_BYTES = 5242880;
export const PHOTO_LONG_SIDE = 1536;
export const PHOTO_QUALITY = 0.86;
export const PHOTO_ACCEPT = 'image/jpeg,image/png,image/webp';
export const PHOTO_TYPES = new Set(['image/jpeg', 'image/png', 'image/webp', 'image/heic', 'image/heif']);
export const FOCUS_TOPICS: readonly FocusTopic[] = ['summary', 'headBobbing', 'legReach', 'joints'];
const DAY_MS = 86400000;

export type GreetingPart = 'night' | 'morning' | 'afternoon' | 'evening';

export function greetingPart(hour: number): GreetingPart {
	if (hour < 5) return 'night';
	if (hour < 12) return 'morning';
	if (hour < 18) return 'afternoon';
	if (hour < 23) return 'evening';
	return 'night';
}

/** 1 to 5, changing once a UTC day. */
export function openingVariant(epochMs: number): number {
	return (Math.abs(Math.floor(epochMs / DAY_MS)) % 5) + 1;
}

export type OpeningKind = 'default' | 'analysis' | 'horse';

/** The catalogue keys (and the horse's name) of an opening text at `now`. */
export function openingParts(kind: OpeningKind, now: Date): { greeting: string; body: string } {
	const greeting = `chat.greeting.${greetingPart(now.getHours())}`;
	if (kind === 'analysis') return { greeting, body: 'chat.analysisOpening' };
	if (kind === 'horse') return { greeting, body: 'chat.horseOpening' };
	return { greeting, body: `chat.openingVariant${openingVariant(now.getTime())}` };
}

export function focusTopicOf(topic: string | null | undefined): FocusTopic {
	return (FOCUS_TOPICS as readonly string[]).includes(topic ?? '') ? (topic as FocusTopic) : 'summary';
}

/** A fresh identifier of one sent message. */
export function newClientMessageId(): string {
	const uuid = globalThis.crypto?.randomUUID?.();
	if (uuid) return uuid;
	const hex = Array.from({ length: 12 }, () => Math.floor(Math.random() * 16).toString(16)).join('');
	return `${Date.now()}-${hex}`;
}

/** The longer side at most `limit` pixels, never enlarged, each side at least 1. */
export function scaledSize(width: number, height: number, limit = PHOTO_LONG_SIDE): { width: number; height: number } {
	const scale = Math.min(1, limit / Math.max(width, height));
	return { width: Math.max(1, Math.round(width * scale)), height: Math.max(1, Math.round(height * scale)) };
}

export type PhotoRefusal = 'chat.imageFormat' | 'chat.imageSize';

export function photoRefusal(file: { type: string; size: number }): PhotoRefusal | null {
	if (!PHOTO_TYPES.has(file.type)) return 'chat.imageFormat';
	if (file.size > MAX_PHOTO_BYTES) return 'chat.imageSize';
	return null;
}

/** Of the chosen files, those that fit beside the attached ones, and whether some were left over. */
export function photosThatFit<T>(chosen: readonly T[], attached: number): { taken: T[]; leftOver: boolean } {
	const room = Math.max(0, MAX_CHAT_PHOTOS - attached);
	return { taken: chosen.slice(0, room), leftOver: chosen.length > room };
}

export function messageTooLong(text: string): boolean {
	return text.trim().length > MAX_MESSAGE_LENGTH;
}

// ---- Routes that actions open --------------------------------------------------

// An id from the assistant is one path segment: a slash, a backslash, a dot
// segment or a control character would let it name another route or origin.
// eslint-disable-next-line no-control-regex -- control characters are what it looks for.
const UNSAFE_ID = /[/\\\u0000-\u001f\u007f]/;

export function safeId(value: unknown): string | null {
	if (typeof value !== 'string') return null;
	const id = value.trim();
	if (!id || id.length > 200 || id === '.' || id === '..' || UNSAFE_ID.test(id)) return null;
	return encodeURIComponent(id);
}

/** The route itself when it stays a route of this app on this origin, else null. */
export function inAppRoute(path: string): string | null {
	if (!path.startsWith('/app/') && path !== '/app') return null;
	const base = 'app://localhost';
	let url: URL;
	try {
		url = new URL(path, base);
	} catch {
		return null;
	}
	// Custom schemes have an opaque origin, so the scheme and host are compared.
	if (url.protocol !== 'app:' || url.host !== 'localhost' || !/^\/app(\/|$)/.test(url.pathname)) return null;
	return `${url.pathname}${url.search}`;
}

export const routes = {
	analysis: (id: unknown) => withId(id, (s) => `/app/analyses/${s}`),
	horse: (id: unknown) => withId(id, (s) => `/app/horses/${s}`),
	diary: (id: unknown) => withId(id, (s) => `/app/horses/${s}?tab=diary`),
	newAnalysis: (id: unknown) =>
		typeof id === 'string' && id.trim() === ''
			? '/app/analyses/new'
			: withId(id, (s) => `/app/analyses/new?horse=${s}`),
	chatAbout: (id: unknown) => withId(id, (s) => `/app/chat?horseId=${s}`)
};

function withId(id: unknown, build: (segment: string) => string): string | null {
	const segment = safeId(id);
	return segment === null ? null : inAppRoute(build(segment));
}

// ---- Actions -----------------------------------------------------------------

export const NAVIGATION_TYPES = new Set([
	'open_analysis',
	'open_horse',
	'open_document',
	'open_diary',
	'start_analysis',
	'add_horse'
]);
export const CHANGE_TYPES = new Set([
	'create_diary_entry',
	'update_diary_entry',
	'update_horse_fields',
	'update_horse_description',
	'save_horse_photos'
]);
export const DIARY_TYPES = new Set(['create_diary_entry', 'update_diary_entry']);

/** The JSON object of a change's value, or an empty one. */
export function actionValue(action: Pick<ChatAction, 'value'>): Record<string, unknown> {
	try {
		const parsed: unknown = JSON.parse(action.value);
		return parsed && typeof parsed === 'object' && !Array.isArray(parsed) ? (parsed as Record<string, unknown>) : {};
	} catch {
		return {};
	}
}

/** The horse a change concerns: the value's `horseId`, else the message's. */
export function actionHorseId(action: ChatAction, message: Pick<ChatMessage, 'horseId'>): string | null {
	const fromValue = actionValue(action).horseId;
	if (typeof fromValue === 'string' && fromValue) return fromValue;
	return message.horseId || null;
}

export type ActionView = 'result' | 'proposal' | 'navigation' | 'none';

export function actionView(action: ChatAction): ActionView {
	if (action.status) return 'result';
	if (action.requiresConfirmation) return 'proposal';
	if (NAVIGATION_TYPES.has(action.type)) return 'navigation';
	return 'none';
}

/** The title key of a result card. */
export function resultTitleKey(action: ChatAction): string {
	if (action.status === 'undone') return 'chat.change.undone';
	if (action.status === 'failed') return 'chat.change.failed';
	if (action.type === 'create_diary_entry') return 'success.entryAdded';
	if (action.type === 'update_diary_entry') return 'success.entryUpdated';
	if (action.type === 'update_horse_fields') return 'success.horseUpdated';
	return 'chat.descriptionUpdated';
}

export function confirmLabelKey(type: string): string {
	if (type === 'save_horse_photos') return 'chat.savePhotos';
	if (type === 'create_diary_entry') return 'chat.saveToDiary';
	return 'chat.confirmChange';
}

/** Whether a proposal shows its raw value (the structured changes have their own texts). */
export function showsValue(type: string): boolean {
	return !['save_horse_photos', 'create_diary_entry', 'update_diary_entry', 'update_horse_fields'].includes(type);
}
