// One visit of the assistant chat over the real `aiApi` and API client against
// the fake back end: opening with the address's parameters, sending with
// photos, failures, and the actions' confirm, decline, undo and links.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { API_BASE } from '$lib/config';
import { useFakeBackend } from '../../../../tests/fake-backend';
import { signInAs, tokenOf } from '../../../../tests/signed-in';
import type { ChatMessage } from '$lib/services/ai-api';
import type { Horse } from '$lib/services/horses';
import type { ChatDeps, ChatParams, ChatSession } from './chat-session.svelte';
import { signedOut } from '$lib/testing/wiring';

const backend = useFakeBackend();
const API = new URL(API_BASE).pathname;

const HORSES: Horse[] = [
	{ horseId: 'h1', name: 'Ada' },
	{ horseId: 'h2', name: 'Bo' },
	{ horseId: 'hs', name: 'Shared', isShared: true }
];
const PARAMS: ChatParams = { horseId: null, newChat: false, about: null, analysisId: null, topic: null };

interface Harness {
	session: ChatSession;
	deps: ChatDeps;
	toasts: string[];
	urls: string[];
	gone: string[];
	diaries: string[];
	horseRefreshes: number;
}

let provideNull: () => void = () => {};

async function harness(overrides: Partial<ChatDeps> = {}): Promise<Harness> {
	vi.resetModules();
	(await import('$lib/host/runtime')).installRuntime(backend.host.runtime);
	const { aiApi } = await import('$lib/services/ai-api');
	const { provideSessionAccess } = await import('$lib/api/session-access');
	const { ChatSession } = await import('./chat-session.svelte');
	await signInAs('u1');
	provideSessionAccess({
		getValidAuthToken: async () => tokenOf('u1'),
		refreshCurrentSession: async () => null,
		getToken: () => tokenOf('u1'),
		knownSecrets: () => []
	});
	provideNull = () => provideSessionAccess(signedOut);
	const h: Harness = { toasts: [], urls: [], gone: [], diaries: [], horseRefreshes: 0 } as unknown as Harness;
	h.deps = {
		api: aiApi,
		horses: () => HORSES,
		ensureHorses: async () => {},
		refreshHorses: async () => void h.horseRefreshes++,
		refreshDiary: async (id) => void h.diaries.push(id),
		openDocument: async () => {},
		preparePhoto: async (file) => `data:image/jpeg;base64,${btoa(file.name)}`,
		replaceUrl: (url) => void h.urls.push(url),
		goto: (url) => void h.gone.push(url),
		toast: { success: (m) => void h.toasts.push(`ok:${m}`), error: (m) => void h.toasts.push(`error:${m}`) },
		t: (key, params) => (params ? `${key}${JSON.stringify(params)}` : key),
		now: () => new Date(2026, 11, 19, 9, 0),
		...overrides
	};
	h.session = new ChatSession(h.deps);
	return h;
}

const message = (id: string, fields: Partial<ChatMessage> = {}): ChatMessage => ({
	messageId: id,
	conversationId: 'c1',
	role: 'assistant',
	messageType: 'text',
	content: 'Hi',
	horseId: 'h1',
	actions: [],
	createdAt: '2026-12-19T09:00:00Z',
	...fields
});

function reply(fields: Record<string, unknown> = {}) {
	return {
		status: 200,
		body: {
			conversationId: 'c1',
			userMessage: message('m-user', { role: 'user', content: 'sent' }),
			assistantMessage: message('m-ai', { content: 'answer' }),
			activeHorseId: null,
			...fields
		}
	};
}

async function sentBodies(): Promise<Record<string, unknown>[]> {
	return (await backend.fake.requests(`${API}/ai/chat`, { method: 'POST' })).map((r) => JSON.parse(r.body));
}

const file = (name: string, type = 'image/jpeg', size = 10) => {
	const f = new File(['x'], name, { type });
	Object.defineProperty(f, 'size', { value: size });
	return f;
};

beforeEach(() => {
	vi.spyOn(console, 'error').mockImplementation(() => {});
	vi.spyOn(console, 'warn').mockImplementation(() => {});
	vi.spyOn(console, 'debug').mockImplementation(() => {});
});

afterEach(() => provideNull());

describe('opening the chat', () => {
	it.each([
		['joints', 'joints'],
		['gait', 'summary']
	])('with a horse, an analysis and the topic %s, the first message carries the focus as %s', async (topic, sent) => {
		const h = await harness();
		await backend.fake.script(`${API}/ai/chat`, reply({ activeHorseId: 'h1' }));
		await h.session.open({ ...PARAMS, horseId: 'h1', newChat: true, analysisId: 'A', topic });
		expect(h.session.opening).toMatchObject({ kind: 'analysis', horseName: 'Ada' });
		expect(h.session.horseId).toBe('h1');
		expect(h.urls).toEqual([]);
		h.session.text = 'Tell me more';
		await h.session.send();
		const [body] = await sentBodies();
		expect(body).toMatchObject({
			conversationId: null,
			horseId: 'h1',
			message: 'Tell me more',
			images: [],
			focusAnalysisId: 'A',
			focusTopic: sent,
			supportsDiaryActions: true,
			horseContextExplicitlyCleared: false
		});
		expect(await backend.fake.requests(`${API}/ai/conversations`)).toEqual([]);
	});

	it('continues the latest conversation and takes its horse only when it is one of the user’s own', async () => {
		for (const [horseId, expected, urls] of [
			['h2', 'h2', ['/app/chat?horseId=h2']],
			['hs', null, []]
		] as const) {
			const h = await harness();
			await backend.fake.script(`${API}/ai/conversations`, {
				status: 200,
				body: [
					{ conversationId: 'c 1', horseId },
					{ conversationId: 'old', horseId: null }
				]
			});
			await backend.fake.script(`${API}/ai/conversations/c%201/messages`, { status: 200, body: [message('m1')] });
			await h.session.open(PARAMS);
			expect(h.session.conversationId).toBe('c 1');
			expect(h.session.messages.map((m) => m.messageId)).toEqual(['m1']);
			expect(h.session.horseId).toBe(expected);
			expect(h.urls).toEqual(urls);
		}
	});

	it('never loads a conversation whose id is a dot segment', async () => {
		const h = await harness();
		await backend.fake.script(`${API}/ai/conversations`, {
			status: 200,
			body: [{ conversationId: '..', horseId: null }]
		});
		await h.session.open(PARAMS);
		expect(h.toasts).toEqual(['error:chat.loadFailed']);
		const asked = (await backend.fake.requests()).map((r) => r.path).filter((p) => p.startsWith(`${API}/ai`));
		expect(asked).toEqual([`${API}/ai/conversations`]);
	});

	it('keeps the horse of the address before the conversation’s, and opens with the horse text for about=horse', async () => {
		const h = await harness();
		await backend.fake.script(`${API}/ai/conversations`, {
			status: 200,
			body: [{ conversationId: 'c1', horseId: 'h2' }]
		});
		await backend.fake.script(`${API}/ai/conversations/c1/messages`, { status: 200, body: [] });
		await h.session.open({ ...PARAMS, horseId: 'h1', about: 'horse' });
		expect(h.session.horseId).toBe('h1');
		expect(h.session.opening.kind).toBe('horse');
		expect(h.urls).toEqual([]);
	});

	it('reads the horses again when the address names one the store does not know yet', async () => {
		let known = HORSES;
		const h = await harness({
			horses: () => known,
			refreshHorses: async () => void (known = [...HORSES, { horseId: 'h9', name: 'Nova' }])
		});
		await h.session.open({ ...PARAMS, newChat: true, horseId: 'h9', about: 'horse' });
		expect(h.session.horseId).toBe('h9');
		expect(h.session.opening).toMatchObject({ kind: 'horse', horseName: 'Nova' });
	});

	it('marks a failed opening, shows its toast and sends nothing; a failed message load shows its own', async () => {
		const h = await harness();
		await backend.fake.script(`${API}/ai/conversations`, { status: 500, body: { message: 'down' } });
		await h.session.open(PARAMS);
		expect(h.session.openFailed).toBe(true);
		expect(h.toasts).toEqual(['error:chat.openFailed']);
		h.session.text = 'hello';
		await h.session.send();
		expect(await sentBodies()).toEqual([]);

		const again = await harness();
		await backend.fake.script(`${API}/ai/conversations`, {
			status: 200,
			body: [{ conversationId: 'c1', horseId: null }]
		});
		await backend.fake.script(`${API}/ai/conversations/c1/messages`, { status: 500, body: {} });
		await again.session.open(PARAMS);
		expect(again.session.openFailed).toBe(false);
		expect(again.session.messages).toEqual([]);
		expect(again.toasts).toEqual(['error:chat.loadFailed']);
	});

	it('follows a later change of the address’s horse to another own horse only', async () => {
		const h = await harness();
		await h.session.open({ ...PARAMS, newChat: true, horseId: 'h1', analysisId: 'A' });
		h.session.urlHorseChanged('hs');
		expect(h.session.horseId).toBe('h1');
		h.session.urlHorseChanged('h2');
		expect(h.session).toMatchObject({ horseId: 'h2', analysisId: null, topic: null });
	});
});

describe('sending', () => {
	it('sends a photo alone with an empty text, shows it pending as "Photo", then keeps the photo on the returned message', async () => {
		const h = await harness();
		await h.session.open({ ...PARAMS, newChat: true });
		await backend.fake.script(`${API}/ai/chat`, { ...reply({ conversationId: 'c9' }), delayMs: 150 });
		await h.session.attach([file('one.jpg')]);
		const sending = h.session.send();
		expect(h.session.messages).toMatchObject([
			{
				role: 'user',
				messageType: 'image',
				content: 'chat.photo',
				deliveryStatus: 'pending',
				localImages: ['data:image/jpeg;base64,b25lLmpwZw==']
			}
		]);
		expect(h.session.photos).toEqual([]);
		expect(h.session.sending).toBe(true);
		await sending;
		const [body] = await sentBodies();
		expect(body).toMatchObject({
			message: '',
			images: ['data:image/jpeg;base64,b25lLmpwZw=='],
			focusAnalysisId: null,
			focusTopic: null
		});
		expect(body!.clientMessageId).toMatch(/^[0-9a-f-]{36}$/);
		expect(h.session.messages.map((m) => [m.messageId, m.localImages?.length ?? 0])).toEqual([
			['m-user', 1],
			['m-ai', 0]
		]);
		expect(h.session).toMatchObject({ conversationId: 'c9', sending: false });
	});

	it('withdraws a message that failed, puts its text and photos back and says so', async () => {
		const h = await harness();
		await h.session.open({ ...PARAMS, newChat: true });
		await backend.fake.script(`${API}/ai/chat`, { status: 503, body: { message: 'busy' } });
		await h.session.attach([file('a.png', 'image/png')]);
		h.session.text = '  Is she lame?  ';
		await h.session.send();
		expect(h.session.messages).toEqual([]);
		expect(h.session.text).toBe('Is she lame?');
		expect(h.session.photos).toHaveLength(1);
		expect(h.toasts).toEqual(['error:errors.generic']);
	});

	it('treats a reply without the two messages as a failed send', async () => {
		const h = await harness();
		await h.session.open({ ...PARAMS, newChat: true });
		await backend.fake.script(`${API}/ai/chat`, { status: 200, body: { conversationId: 'c1' } });
		h.session.text = 'hello';
		await h.session.send();
		expect(h.session.messages).toEqual([]);
		expect(h.session.text).toBe('hello');
		expect(h.toasts).toEqual(['error:errors.generic']);
	});

	it('refuses a message over 4,000 characters before sending it, and keeps it', async () => {
		const h = await harness();
		await h.session.open({ ...PARAMS, newChat: true });
		h.session.text = 'x'.repeat(4001);
		expect(h.session.canSend).toBe(false);
		await h.session.send();
		expect(await sentBodies()).toEqual([]);
		expect(h.session.text).toHaveLength(4001);
		expect(h.toasts).toEqual(['error:chat.messageTooLong{"max":4000,"count":4001}']);
	});

	it.each([
		['another own horse: the context moves and the focus goes', 'h2', 'h2', null, ['/app/chat?horseId=h2']],
		['a shared horse: nothing changes', 'hs', 'h1', 'A', []]
	])('a reply naming %s', async (_name, active, horseId, analysisId, urls) => {
		const h = await harness();
		await h.session.open({ ...PARAMS, newChat: true, horseId: 'h1', analysisId: 'A' });
		await backend.fake.script(`${API}/ai/chat`, reply({ activeHorseId: active }));
		h.session.text = 'hi';
		await h.session.send();
		expect(h.session.horseId).toBe(horseId);
		expect(h.session.analysisId).toBe(analysisId);
		expect(h.urls).toEqual(urls);
	});

	it('follows the reply’s analysis: a new one is in focus with the summary topic, null ends the focus', async () => {
		const h = await harness();
		await h.session.open({ ...PARAMS, newChat: true, horseId: 'h1', analysisId: 'A', topic: 'joints' });
		await backend.fake.script(
			`${API}/ai/chat`,
			reply({ activeHorseId: 'h1', activeAnalysisId: 'A' }),
			reply({ activeAnalysisId: 'B' }),
			reply({ activeAnalysisId: null })
		);
		const steps: unknown[] = [];
		for (const text of ['1', '2', '3']) {
			h.session.text = text;
			await h.session.send();
			steps.push([h.session.analysisId, h.session.topic]);
		}
		expect(steps).toEqual([
			['A', 'joints'],
			['B', 'summary'],
			[null, null]
		]);
	});

	it('refreshes what done changes touched: the diary of the value’s horse, else the horse list', async () => {
		const h = await harness();
		await h.session.open({ ...PARAMS, newChat: true });
		const actions = [
			{ actionId: 'a1', type: 'create_diary_entry', value: '{"horseId":"h2"}', status: 'done', canUndo: true },
			{ actionId: 'a2', type: 'update_diary_entry', value: '{}', status: 'done' },
			{ actionId: 'a3', type: 'update_horse_fields', value: '{}', status: 'done' },
			{ actionId: 'a4', type: 'update_horse_description', value: '{}', requiresConfirmation: true }
		];
		await backend.fake.script(`${API}/ai/chat`, reply({ assistantMessage: message('m-ai', { actions }) }));
		h.session.text = 'note it';
		await h.session.send();
		expect(h.diaries).toEqual(['h2', 'h1']);
		expect(h.horseRefreshes).toBe(1);
	});
});

describe('photos', () => {
	it('takes as many as fit up to three and refuses other types and large files', async () => {
		const h = await harness();
		await h.session.open({ ...PARAMS, newChat: true });
		await h.session.attach(['1', '2', '3', '4', '5'].map((n) => file(`${n}.jpg`)));
		expect(h.session.photos).toHaveLength(3);
		expect(h.toasts).toEqual(['error:chat.imageLimit{"count":3}']);
		expect(h.session.canAttach).toBe(false);

		h.session.removePhoto(0);
		h.session.removePhoto(0);
		h.toasts.length = 0;
		await h.session.attach([file('a.gif', 'image/gif'), file('b.png', 'image/png', 5242881)]);
		expect(h.toasts).toEqual(['error:chat.imageFormat', 'error:chat.imageSize']);
		expect(h.session.photos).toHaveLength(1);

		const broken = await harness({
			preparePhoto: async () => Promise.reject(new Error('Unable to decode the selected image.'))
		});
		await broken.session.attach([file('bad.jpg')]);
		expect(broken.session.photos).toEqual([]);
		expect(broken.toasts).toEqual(['error:chat.imageFormat']);
	});
});

describe('actions', () => {
	async function withMessage(actions: ChatMessage['actions']) {
		const h = await harness();
		await backend.fake.script(`${API}/ai/conversations`, {
			status: 200,
			body: [{ conversationId: 'c1', horseId: 'h1' }]
		});
		await backend.fake.script(`${API}/ai/conversations/c1/messages`, {
			status: 200,
			body: [message('m1', { actions })]
		});
		await h.session.open(PARAMS);
		return { h, msg: h.session.messages[0]!, action: h.session.messages[0]!.actions![0]! };
	}

	it('confirms a proposed diary entry, shows the updated message and refreshes the diary; a failure leaves the message', async () => {
		const { h, msg, action } = await withMessage([
			{ actionId: 'a1', type: 'create_diary_entry', value: '{"horseId":"h1"}', requiresConfirmation: true }
		]);
		const done = message('m1', {
			actions: [{ ...action, status: 'done', canUndo: true, requiresConfirmation: false }]
		});
		await backend.fake.script(`${API}/ai/actions/confirm`, { status: 200, body: done }, { status: 500, body: {} });
		await h.session.confirm(msg, action);
		const [sent] = await backend.fake.requests(`${API}/ai/actions/confirm`);
		expect(JSON.parse(sent!.body)).toEqual({ conversationId: 'c1', messageId: 'm1', actionId: 'a1', accepted: true });
		expect(h.session.messages[0]!.actions![0]!.status).toBe('done');
		expect(h.diaries).toEqual(['h1']);
		expect(h.toasts).toEqual(['ok:success.entryAdded']);

		const before = h.session.messages[0];
		await h.session.decline(h.session.messages[0]!, h.session.messages[0]!.actions![0]!);
		expect(h.session.messages[0]).toBe(before);
		expect(h.toasts.at(-1)).toBe('error:chat.changeFailed');
	});

	it('declines with accepted false and undoes a done change, refreshing the horses; a failed undo says so', async () => {
		const { h, msg, action } = await withMessage([
			{ actionId: 'a1', type: 'update_horse_fields', value: '{}', status: 'done', canUndo: true }
		]);
		const undone = message('m1', { actions: [{ ...action, status: 'undone', canUndo: false }] });
		await backend.fake.script(
			`${API}/ai/actions/undo`,
			{ status: 200, body: undone },
			{ status: 409, body: { message: 'too late' } }
		);
		h.horseRefreshes = 0;
		await h.session.undo(msg, action);
		expect(h.session.messages[0]!.actions![0]!.status).toBe('undone');
		expect(h.horseRefreshes).toBe(1);
		expect(h.toasts).toEqual(['ok:chat.change.undone']);
		await h.session.undo(msg, action);
		expect(h.toasts.at(-1)).toBe('error:chat.change.undoFailed');

		await backend.fake.script(`${API}/ai/actions/confirm`, { status: 200, body: message('m1') });
		await h.session.decline(msg, action);
		const [sent] = await backend.fake.requests(`${API}/ai/actions/confirm`);
		expect(JSON.parse(sent!.body)).toMatchObject({ accepted: false });
	});

	it.each([
		['open_analysis', 'a1', ['/app/analyses/a1']],
		['open_analysis', '../x', []],
		['open_analysis', '//evil.example', []],
		['open_analysis', 'javascript:alert(1)', ['/app/analyses/javascript%3Aalert(1)']],
		['open_horse', 'h2', ['/app/horses/h2']],
		['open_diary', '', ['/app/horses/h1?tab=diary']],
		['start_analysis', '', ['/app/analyses/new']],
		['start_analysis', 'h2', ['/app/analyses/new?horse=h2']]
	])('%s with "%s" opens %j', async (type, value, gone) => {
		const { h } = await withMessage([]);
		await h.session.navigate({ actionId: 'n', type, value });
		expect(h.gone).toEqual(gone);
	});

	it('opens a document through the documents service and says when it cannot', async () => {
		const opened: string[] = [];
		const h = await harness({
			openDocument: async (id) => (id === 'bad' ? Promise.reject(new Error('gone')) : void opened.push(id))
		});
		await h.session.navigate({ actionId: 'n', type: 'open_document', value: 'doc-1' });
		await h.session.navigate({ actionId: 'n', type: 'open_document', value: '..' });
		await h.session.navigate({ actionId: 'n', type: 'open_document', value: 'bad' });
		expect(opened).toEqual(['doc-1']);
		expect(h.toasts).toEqual(['error:documents.openFailed']);
	});

	it('puts the first new own horse in context after the horse editor added it', async () => {
		const { h } = await withMessage([]);
		await h.session.navigate({ actionId: 'n', type: 'add_horse', value: '' });
		expect(h.session.addingHorse).toBe(true);
		await h.session.horsesAdded([{ horseId: 'new', name: 'Cleo' }, ...HORSES]);
		expect(h.session.horseId).toBe('new');
		expect(h.horseRefreshes).toBe(1);
	});
});
