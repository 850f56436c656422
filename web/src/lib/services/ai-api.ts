// The back end's equestrian assistant: conversations, messages, one message
// sent with its photos, the actions it proposes or carried out, and the
// horse's memory that the diary tab summarises.
import { apiRequestData } from '$lib/api';
import { LONG_REQUEST_LIMIT_MS } from '$lib/api/request-limit';
import { getHorseAiMemory } from './ai-memory';
import { apiPath } from '$lib/api/api-path';

// The diary tab reads the horse's memory through its own module; it is the same operation.
export { getHorseAiMemory };
export type { HorseAiMemory } from './ai-memory';

export type ChatRole = 'user' | 'assistant';

export type ChatActionType =
	| 'open_analysis'
	| 'open_horse'
	| 'open_document'
	| 'open_diary'
	| 'start_analysis'
	| 'add_horse'
	| 'create_diary_entry'
	| 'update_diary_entry'
	| 'update_horse_fields'
	| 'update_horse_description'
	| 'save_horse_photos';

export interface ChatAction {
	actionId: string;
	type: ChatActionType | string;
	value: string;
	status?: 'done' | 'undone' | 'failed' | string | null;
	requiresConfirmation?: boolean;
	canUndo?: boolean;
	title?: string;
	description?: string;
}

export interface ChatMessage {
	messageId: string;
	conversationId: string | null;
	role: ChatRole | string;
	messageType: 'text' | 'image' | string;
	content: string;
	horseId?: string | null;
	actions?: ChatAction[];
	createdAt: string;
	/** Page only: "pending" while the message is being sent. */
	deliveryStatus?: 'pending';
	/** Page only: the photos attached in this page session (data URLs). */
	localImages?: string[];
}

export type FocusTopic = 'summary' | 'headBobbing' | 'legReach' | 'joints';

export interface ChatRequest {
	conversationId: string | null;
	horseId: string | null;
	clientMessageId: string;
	message: string;
	images: string[];
	supportsHorseMediaMemory: true;
	supportsAutoContext: true;
	supportsHorseContextChoices: false;
	supportsAnalysisContextChoices: false;
	supportsDiaryActions: true;
	supportsHorseRecordActions: true;
	horseContextExplicitlyCleared: false;
	focusAnalysisId: string | null;
	focusTopic: FocusTopic | null;
}

export interface ChatResponse {
	conversationId: string | null;
	userMessage: ChatMessage;
	assistantMessage: ChatMessage;
	activeHorseId: string | null;
	activeAnalysisId?: string | null;
}

export interface AiConversation {
	conversationId: string;
	horseId: string | null;
}

/** An id as one path segment; a dot segment would climb to another endpoint. */

const asArray = <T>(value: unknown): T[] => (Array.isArray(value) ? (value as T[]) : []);

export async function getAiConversations(): Promise<AiConversation[]> {
	return asArray<AiConversation>(await apiRequestData('/ai/conversations'));
}

export async function getAiConversationMessages(conversationId: string): Promise<ChatMessage[]> {
	return asArray<ChatMessage>(await apiRequestData(apiPath`/ai/conversations/${conversationId}/messages`));
}

export function sendAiChatMessage(request: ChatRequest): Promise<ChatResponse> {
	return apiRequestData<ChatResponse>('/ai/chat', { method: 'POST', body: request, limitMs: LONG_REQUEST_LIMIT_MS });
}

export function undoAiAction(conversationId: string, messageId: string, actionId: string): Promise<ChatMessage> {
	return apiRequestData<ChatMessage>('/ai/actions/undo', {
		method: 'POST',
		body: { conversationId, messageId, actionId }
	});
}

export function confirmAiAction(
	conversationId: string,
	messageId: string,
	actionId: string,
	accepted = true
): Promise<ChatMessage> {
	return apiRequestData<ChatMessage>('/ai/actions/confirm', {
		method: 'POST',
		body: { conversationId, messageId, actionId, accepted }
	});
}

export const aiApi = {
	getAiConversations,
	getAiConversationMessages,
	sendAiChatMessage,
	getHorseAiMemory,
	undoAiAction,
	confirmAiAction
};
export type AiApi = typeof aiApi;
