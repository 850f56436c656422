// Built-in assistant routes of the fake back end: a scripted assistant that
// keeps conversations per session and account and answers by simple rules,
// so a test can hold a whole conversation without scripting each reply.
//
//   GET  /api/ai/conversations                 -> [{conversationId, horseId}], newest first
//   GET  /api/ai/conversations/{id}/messages   -> [ChatMessage]; 404 {error} for another's or an unknown one
//   POST /api/ai/chat  ChatRequest             -> {conversationId, userMessage, assistantMessage,
//        activeHorseId, activeAnalysisId}; 400 {error} for a message over 4000 characters, more
//        than three images or an image that is not a JPEG data URL. The answer:
//          "diary" or "vet" with a horse  -> a veterinary entry added to the diary (action
//                                            create_diary_entry, status "done", canUndo)
//          "propose" with a horse         -> the same entry proposed (requiresConfirmation)
//          photos                         -> thanks, and with a horse a save_horse_photos proposal
//          anything else                  -> a formatted echo; with a horse an open_horse link
//   POST /api/ai/actions/undo {conversationId, messageId, actionId}    -> the message, action "undone"
//   POST /api/ai/actions/confirm {..., accepted} -> accepted: carried out ("done"); declined: the
//        proposal is withdrawn from the message; 409 {error} for an action that is not open
//   GET  /api/horses/{id}/ai-memory            -> {diarySummary, updatedAt}
//
// The entries the assistant adds go into the diary of diaries.mjs, so the
// diary routes list them and an undo removes them there.
import { randomUUID } from 'node:crypto';
import { bearerOf } from './hub.mjs';

const MAX_MESSAGE = 4000;
const JPEG_DATA_URL = /^data:image\/jpeg;base64,[A-Za-z0-9+/]+=*$/;

function state(session) {
	session.assistant ??= { conversations: new Map(), counter: 0 };
	return session.assistant;
}

function jsonBody(request) {
	try {
		const parsed = JSON.parse(request.body || '{}');
		return parsed && typeof parsed === 'object' ? parsed : {};
	} catch {
		return {};
	}
}

const horseName = (session, id) => session.horseData?.horses?.get(id)?.name ?? 'your horse';
const today = () => new Date().toISOString().slice(0, 10);
const refuse = (status, error) => ({ status, body: { error } });

// The diary store of diaries.mjs, made the same lazy way.
const diary = (session) => (session.diaryData ??= new Map());
const entriesOf = (session, horseId) => [...diary(session).values()].filter((e) => e.horseId === horseId);

function diaryEntryFor(account, horseId, reason) {
	const now = new Date().toISOString();
	const slots = Object.fromEntries(Array.from({ length: 10 }, (_, i) => [`field${i + 1}`, null]));
	return { diaryId: randomUUID(), horseId, category: 'veterinary', ...slots, field1: today(), field3: reason, createdAt: now, updatedAt: now, createdByUserId: account.userId };
}

const addEntry = (session, entry) => diary(session).set(entry.diaryId, entry);
const removeEntry = (session, diaryId) => diary(session).delete(diaryId);

function answerFor(session, account, request) {
	const text = String(request.message ?? '');
	const horseId = typeof request.horseId === 'string' && request.horseId ? request.horseId : null;
	const name = horseId ? horseName(session, horseId) : '';
	const photos = Array.isArray(request.images) ? request.images.length : 0;
	if (horseId && /diary|vet/i.test(text)) {
		const entry = diaryEntryFor(account, horseId, text.slice(0, 200));
		addEntry(session, entry);
		return {
			content: `I added a **veterinary visit** for ${name} to the diary:\n1) Date: ${entry.field1}\n- Reason: \`${entry.field3}\``,
			actions: [
				{ actionId: 'a1', type: 'create_diary_entry', value: JSON.stringify({ horseId, diaryId: entry.diaryId, category: 'veterinary' }), status: 'done', requiresConfirmation: false, canUndo: true, title: 'Veterinary visit', description: entry.field3 }
			]
		};
	}
	if (horseId && /propose/i.test(text)) {
		return {
			content: `Shall I note this in ${name}'s diary?`,
			actions: [
				{ actionId: 'a1', type: 'create_diary_entry', value: JSON.stringify({ horseId, category: 'veterinary', reason: text.slice(0, 200) }), requiresConfirmation: true, canUndo: false, title: 'Add a veterinary visit', description: text.slice(0, 200) }
			]
		};
	}
	if (photos) {
		return {
			content: `Thanks for the ${photos === 1 ? 'photo' : `${photos} photos`}${name ? ` of ${name}` : ''}. The coat looks healthy.`,
			actions: horseId
				? [{ actionId: 'a1', type: 'save_horse_photos', value: JSON.stringify({ horseId, count: photos }), requiresConfirmation: true, canUndo: false, title: 'Save the photos', description: `Keep them in ${name}'s private memory.` }]
				: []
		};
	}
	return {
		content: `## About your question\nYou asked: **${text}**\n\n- Watch the horse at walk\n- Then at trot\n\nMore at https://example.com/gait.`,
		actions: horseId ? [{ actionId: 'a1', type: 'open_horse', value: horseId }] : []
	};
}

function chat(session, account, request) {
	const data = state(session);
	const body = jsonBody(request);
	const text = typeof body.message === 'string' ? body.message : '';
	const images = Array.isArray(body.images) ? body.images : [];
	if (text.length > MAX_MESSAGE) return refuse(400, `A message has at most ${MAX_MESSAGE} characters`);
	if (images.length > 3) return refuse(400, 'At most three images per message');
	if (!images.every((i) => typeof i === 'string' && JPEG_DATA_URL.test(i))) return refuse(400, 'Images must be JPEG data URLs');
	if (!text.trim() && images.length === 0) return refuse(400, 'Empty message');
	let conversation = typeof body.conversationId === 'string' ? data.conversations.get(body.conversationId) : undefined;
	if (conversation && conversation.userId !== account.userId) return refuse(404, 'Conversation not found');
	if (!conversation) {
		conversation = { conversationId: `c-${++data.counter}`, userId: account.userId, horseId: null, messages: [], at: Date.now() };
		data.conversations.set(conversation.conversationId, conversation);
	}
	const horseId = typeof body.horseId === 'string' && body.horseId ? body.horseId : null;
	conversation.horseId = horseId ?? conversation.horseId;
	conversation.at = Date.now() + data.counter;
	const base = { conversationId: conversation.conversationId, horseId, createdAt: new Date().toISOString() };
	const userMessage = { ...base, messageId: `m-${++data.counter}`, role: 'user', messageType: images.length ? 'image' : 'text', content: text, actions: [] };
	const answer = answerFor(session, account, body);
	const assistantMessage = { ...base, messageId: `m-${++data.counter}`, role: 'assistant', messageType: 'text', ...answer };
	conversation.messages.push(userMessage, assistantMessage);
	return {
		status: 200,
		body: {
			conversationId: conversation.conversationId,
			userMessage,
			assistantMessage,
			activeHorseId: horseId,
			activeAnalysisId: typeof body.focusAnalysisId === 'string' ? body.focusAnalysisId : null
		}
	};
}

function findAction(session, account, body) {
	const conversation = state(session).conversations.get(String(body.conversationId));
	if (!conversation || conversation.userId !== account.userId) return { error: refuse(404, 'Conversation not found') };
	const message = conversation.messages.find((m) => m.messageId === body.messageId);
	const action = message?.actions?.find((a) => a.actionId === body.actionId);
	if (!action) return { error: refuse(404, 'Action not found') };
	return { message, action };
}

function undo(session, account, request) {
	const { message, action, error } = findAction(session, account, jsonBody(request));
	if (error) return error;
	if (action.status !== 'done' || !action.canUndo) return refuse(409, 'This change cannot be undone');
	const value = JSON.parse(action.value || '{}');
	if (action.type === 'create_diary_entry' && value.diaryId) removeEntry(session, value.diaryId);
	Object.assign(action, { status: 'undone', canUndo: false });
	return { status: 200, body: message };
}

function confirm(session, account, request) {
	const body = jsonBody(request);
	const { message, action, error } = findAction(session, account, body);
	if (error) return error;
	if (action.status || !action.requiresConfirmation) return refuse(409, 'This change is not waiting for you');
	if (body.accepted === false) {
		message.actions = message.actions.filter((a) => a !== action);
		return { status: 200, body: message };
	}
	const value = JSON.parse(action.value || '{}');
	if (action.type === 'create_diary_entry') {
		const entry = diaryEntryFor(account, value.horseId, String(value.reason ?? ''));
		addEntry(session, entry);
		action.value = JSON.stringify({ ...value, diaryId: entry.diaryId });
	}
	Object.assign(action, { status: 'done', requiresConfirmation: false, canUndo: action.type === 'create_diary_entry' });
	return { status: 200, body: message };
}

/** The reply of an assistant route, or undefined when the request is none of them. */
export function assistantReply(session, request) {
	const ai = request.path.startsWith('/api/ai/');
	const memory = /^\/api\/horses\/([^/]+)\/ai-memory$/.exec(request.path);
	if (!ai && !memory) return undefined;
	const token = bearerOf(request.headers);
	const account = token ? session.issued.get(token) : undefined;
	if (!account) return ai ? { status: 401, body: { error: 'Unauthorized' } } : undefined;
	const data = state(session);
	const line = `${request.method} ${request.path}`;
	if (memory && request.method === 'GET') {
		const entries = entriesOf(session, decodeURIComponent(memory[1]));
		return { status: 200, body: { diarySummary: entries.length ? `${entries.length} diary entries so far.` : null, updatedAt: entries.at(-1)?.updatedAt ?? null } };
	}
	if (line === 'GET /api/ai/conversations') {
		const mine = [...data.conversations.values()].filter((c) => c.userId === account.userId).sort((a, b) => b.at - a.at);
		return { status: 200, body: mine.map((c) => ({ conversationId: c.conversationId, horseId: c.horseId })) };
	}
	const messages = /^GET \/api\/ai\/conversations\/([^/]+)\/messages$/.exec(line);
	if (messages) {
		const conversation = data.conversations.get(decodeURIComponent(messages[1]));
		if (!conversation || conversation.userId !== account.userId) return refuse(404, 'Conversation not found');
		return { status: 200, body: conversation.messages };
	}
	if (line === 'POST /api/ai/chat') return chat(session, account, request);
	if (line === 'POST /api/ai/actions/undo') return undo(session, account, request);
	if (line === 'POST /api/ai/actions/confirm') return confirm(session, account, request);
	return undefined;
}
