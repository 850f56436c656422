// One visit of the assistant chat: the conversation and its messages, the
// horse and analysis in context, the typed text and attached photos, and what
// sending, confirming, declining and undoing do. The screen only shows this
// state and calls these methods; the services come in through `ChatDeps`.
import type { Horse } from '$lib/services/horses';
import type { AiApi, ChatAction, ChatMessage, ChatRequest, FocusTopic } from '$lib/services/ai-api';
import {
	CHANGE_TYPES,
	DIARY_TYPES,
	MAX_CHAT_PHOTOS,
	MAX_MESSAGE_LENGTH,
	actionHorseId,
	focusTopicOf,
	messageTooLong,
	newClientMessageId,
	photoRefusal,
	photosThatFit,
	routes,
	safeId,
	type OpeningKind
} from './chat-rules';

export interface ChatDeps {
	api: AiApi;
	/** The store's horses (own and shared). */
	horses(): Horse[];
	ensureHorses(): Promise<void>;
	/** Reads the horse list from the back end again (forced). */
	refreshHorses(): Promise<void>;
	refreshDiary(horseId: string): Promise<unknown>;
	openDocument(documentId: string): Promise<void>;
	preparePhoto(file: File): Promise<string>;
	/** Replaces the address without a history entry or scrolling. */
	replaceUrl(url: string): void;
	goto(url: string): void;
	toast: { success(message: string): void; error(message: string): void };
	t(key: string, params?: Record<string, string | number>): string;
	now?(): Date;
}

export interface ChatParams {
	horseId: string | null;
	newChat: boolean;
	about: string | null;
	analysisId: string | null;
	topic: string | null;
}

export interface Opening {
	kind: OpeningKind;
	horseName: string;
	at: Date;
}

function isMessage(value: unknown): value is ChatMessage {
	return !!value && typeof value === 'object' && typeof (value as ChatMessage).messageId === 'string';
}

export class ChatSession {
	conversationId = $state<string | null>(null);
	messages = $state<ChatMessage[]>([]);
	horseId = $state<string | null>(null);
	analysisId = $state<string | null>(null);
	topic = $state<FocusTopic | null>(null);
	text = $state('');
	photos = $state<string[]>([]);
	initializing = $state(false);
	loadingMessages = $state(false);
	sending = $state(false);
	openFailed = $state(false);
	opening = $state<Opening>({ kind: 'default', horseName: '', at: new Date() });
	/** The horse editor opened by an "add_horse" action. */
	addingHorse = $state(false);
	/** Actions whose confirm, decline or undo is under way ("messageId/actionId"). */
	busyActions = $state<string[]>([]);

	#opened = false;
	#horsesBeforeAdding: string[] = [];

	private readonly deps: ChatDeps;

	constructor(deps: ChatDeps) {
		this.deps = deps;
	}

	get tooLong(): boolean {
		return messageTooLong(this.text);
	}

	get canSend(): boolean {
		return (
			!this.sending &&
			!this.openFailed &&
			!this.initializing &&
			!this.tooLong &&
			(this.text.trim() !== '' || this.photos.length > 0)
		);
	}

	get canAttach(): boolean {
		return !this.sending && !this.openFailed && this.photos.length < MAX_CHAT_PHOTOS;
	}

	/** The user's own horses: only those may be in context. */
	ownHorses(): Horse[] {
		return this.deps.horses().filter((h) => !h.isShared);
	}

	#ownHorse(id: string | null | undefined): Horse | undefined {
		return id ? this.ownHorses().find((h) => h.horseId === id) : undefined;
	}

	#now(): Date {
		return this.deps.now?.() ?? new Date();
	}

	#setOpening(kind: OpeningKind, horseName = ''): void {
		this.opening = { kind, horseName, at: this.#now() };
	}

	async open(params: ChatParams): Promise<void> {
		this.#setOpening('default');
		this.initializing = true;
		try {
			const [, conversations] = await Promise.all([
				this.deps.ensureHorses(),
				params.newChat ? Promise.resolve([]) : this.deps.api.getAiConversations()
			]);
			// A horse added on another device may be newer than the store's list.
			if (params.horseId && !this.deps.horses().some((h) => h.horseId === params.horseId)) {
				await this.deps.refreshHorses().catch((error) => console.warn('Could not refresh the horses:', error));
			}
			const urlHorse = this.#ownHorse(params.horseId);
			if (urlHorse && params.analysisId) {
				this.analysisId = params.analysisId;
				this.topic = focusTopicOf(params.topic);
				this.#setOpening('analysis', urlHorse.name ?? '');
			} else if (urlHorse && params.about === 'horse') {
				this.#setOpening('horse', urlHorse.name ?? '');
			}
			const current = params.newChat ? undefined : conversations[0];
			if (current?.conversationId) {
				this.conversationId = current.conversationId;
				await this.loadMessages(current.conversationId);
				if (!params.horseId && this.#ownHorse(current.horseId)) this.putHorseInContext(current.horseId!);
			}
			if (urlHorse) this.putHorseInContext(urlHorse.horseId, { updateUrl: false });
			this.#opened = true;
		} catch (error) {
			console.error('Could not initialize AI chat', error);
			this.openFailed = true;
			this.deps.toast.error(this.deps.t('chat.openFailed'));
		} finally {
			this.initializing = false;
		}
	}

	async loadMessages(conversationId: string): Promise<void> {
		this.loadingMessages = true;
		try {
			const messages = await this.deps.api.getAiConversationMessages(conversationId);
			if (this.conversationId === conversationId) this.messages = messages.filter(isMessage);
		} catch (error) {
			console.error('Could not load the AI chat messages:', error);
			this.messages = [];
			this.deps.toast.error(this.deps.t('chat.loadFailed'));
		} finally {
			this.loadingMessages = false;
		}
	}

	putHorseInContext(horseId: string, { updateUrl = true } = {}): void {
		if (this.horseId && this.horseId !== horseId) {
			this.analysisId = null;
			this.topic = null;
		}
		this.horseId = horseId;
		if (updateUrl) this.deps.replaceUrl(routes.chatAbout(horseId) ?? '/app/chat');
	}

	/** The address's horse changed after opening. */
	urlHorseChanged(horseId: string | null): void {
		if (!this.#opened || !horseId || horseId === this.horseId || !this.#ownHorse(horseId)) return;
		this.putHorseInContext(horseId);
	}

	newEmptyChat(): void {
		this.analysisId = null;
		this.topic = null;
		this.horseId = null;
		this.conversationId = null;
		this.messages = [];
		this.photos = [];
		this.#setOpening('default');
		this.deps.replaceUrl('/app/chat');
	}

	async send(): Promise<void> {
		if (this.sending || this.openFailed || this.initializing) return;
		const text = this.text.trim();
		const photos = [...this.photos];
		if (!text && photos.length === 0) return;
		if (text.length > MAX_MESSAGE_LENGTH) {
			this.deps.toast.error(this.deps.t('chat.messageTooLong', { max: MAX_MESSAGE_LENGTH, count: text.length }));
			return;
		}
		const clientMessageId = newClientMessageId();
		const pending: ChatMessage = {
			messageId: clientMessageId,
			conversationId: this.conversationId,
			role: 'user',
			messageType: photos.length ? 'image' : 'text',
			content: text || this.deps.t('chat.photo'),
			horseId: this.horseId,
			actions: [],
			createdAt: this.#now().toISOString(),
			deliveryStatus: 'pending',
			localImages: photos
		};
		this.messages = [...this.messages, pending];
		this.text = '';
		this.photos = [];
		this.sending = true;
		const request: ChatRequest = {
			conversationId: this.conversationId,
			horseId: this.horseId,
			clientMessageId,
			message: text,
			images: photos,
			supportsHorseMediaMemory: true,
			supportsAutoContext: true,
			supportsHorseContextChoices: false,
			supportsAnalysisContextChoices: false,
			supportsDiaryActions: true,
			supportsHorseRecordActions: true,
			horseContextExplicitlyCleared: false,
			focusAnalysisId: this.horseId ? this.analysisId : null,
			focusTopic: this.horseId && this.analysisId ? this.topic : null
		};
		try {
			const reply = await this.deps.api.sendAiChatMessage(request);
			if (!isMessage(reply?.userMessage) || !isMessage(reply?.assistantMessage))
				throw new Error('The assistant sent no answer');
			const user: ChatMessage = {
				...reply.userMessage,
				localImages: photos.length ? photos : reply.userMessage.localImages
			};
			const assistant = reply.assistantMessage;
			this.messages = [...this.messages.filter((m) => m.messageId !== clientMessageId), user, assistant];
			this.conversationId = reply.conversationId ?? this.conversationId;
			if (this.#ownHorse(reply.activeHorseId)) this.putHorseInContext(reply.activeHorseId!);
			if ('activeAnalysisId' in reply && reply.activeAnalysisId !== undefined) {
				const next = reply.activeAnalysisId ?? null;
				if (next !== this.analysisId) this.topic = next ? 'summary' : null;
				this.analysisId = next;
			}
			for (const action of assistant.actions ?? []) {
				if (action.status === 'done') this.#refreshAfterChange(action, assistant);
			}
		} catch (error) {
			console.error('Could not send the AI chat message:', error);
			this.messages = this.messages.filter((m) => m.messageId !== clientMessageId);
			this.deps.toast.error(this.deps.t('errors.generic'));
			// Whatever was typed meanwhile stays behind the restored text.
			this.text = this.text ? `${text}\n${this.text}` : text;
			this.photos = [...photos, ...this.photos].slice(0, MAX_CHAT_PHOTOS);
		} finally {
			this.sending = false;
		}
	}

	/** Refreshes what a done or undone change touched, without waiting. */
	#refreshAfterChange(action: ChatAction, message: ChatMessage): void {
		const log = (error: unknown) => console.warn('Could not refresh after an assistant change:', error);
		if (DIARY_TYPES.has(action.type)) {
			const horseId = actionHorseId(action, message);
			if (horseId) this.deps.refreshDiary(horseId).catch(log);
			return;
		}
		this.deps.refreshHorses().catch(log);
	}

	async attach(files: File[]): Promise<void> {
		if (!this.canAttach) return;
		const { taken, leftOver } = photosThatFit(files, this.photos.length);
		if (leftOver) this.deps.toast.error(this.deps.t('chat.imageLimit', { count: MAX_CHAT_PHOTOS }));
		for (const file of taken) {
			const refusal = photoRefusal(file);
			if (refusal) {
				this.deps.toast.error(this.deps.t(refusal));
				continue;
			}
			try {
				const url = await this.deps.preparePhoto(file);
				if (this.photos.length < MAX_CHAT_PHOTOS) this.photos = [...this.photos, url];
			} catch (error) {
				console.error('Could not prepare a chat photo:', error);
				this.deps.toast.error(this.deps.t('chat.imageFormat'));
			}
		}
	}

	removePhoto(index: number): void {
		this.photos = this.photos.filter((_, i) => i !== index);
	}

	// ---- actions ------------------------------------------------------------

	isBusy(message: ChatMessage, action: ChatAction): boolean {
		return this.busyActions.includes(`${message.messageId}/${action.actionId}`);
	}

	async #withAction(
		message: ChatMessage,
		action: ChatAction,
		work: (conversationId: string) => Promise<void>,
		failureKey: string
	): Promise<void> {
		const key = `${message.messageId}/${action.actionId}`;
		const conversationId = message.conversationId ?? this.conversationId;
		if (!conversationId || this.busyActions.includes(key)) return;
		this.busyActions = [...this.busyActions, key];
		try {
			await work(conversationId);
		} catch (error) {
			console.error('An assistant action failed:', error);
			this.deps.toast.error(this.deps.t(failureKey));
		} finally {
			this.busyActions = this.busyActions.filter((k) => k !== key);
		}
	}

	#replace(messageId: string, updated: ChatMessage): ChatMessage {
		if (!isMessage(updated)) throw new Error('The assistant sent no message');
		const old = this.messages.find((m) => m.messageId === messageId);
		const next = { ...updated, localImages: updated.localImages ?? old?.localImages };
		this.messages = this.messages.map((m) => (m.messageId === messageId ? next : m));
		return next;
	}

	async confirm(message: ChatMessage, action: ChatAction): Promise<void> {
		if (action.type === 'open_diary') {
			if (this.horseId) this.#go(routes.diary(this.horseId));
			return;
		}
		if (action.type === 'start_analysis') {
			this.#go(routes.newAnalysis(this.horseId ?? ''));
			return;
		}
		if (!CHANGE_TYPES.has(action.type)) return;
		await this.#withAction(
			message,
			action,
			async (conversationId) => {
				const updated = await this.deps.api.confirmAiAction(conversationId, message.messageId, action.actionId, true);
				const next = this.#replace(message.messageId, updated);
				const { t, toast } = this.deps;
				const log = (error: unknown) => console.warn('Could not refresh after an assistant change:', error);
				if (action.type === 'update_horse_description' || action.type === 'update_horse_fields') {
					this.deps.refreshHorses().catch(log);
					toast.success(t(action.type === 'update_horse_fields' ? 'success.horseUpdated' : 'chat.descriptionUpdated'));
				} else if (action.type === 'save_horse_photos') {
					toast.success(t('chat.photosSaved'));
				} else {
					const horseId = this.horseId ?? actionHorseId(action, next);
					if (horseId) this.deps.refreshDiary(horseId).catch(log);
					toast.success(t(action.type === 'update_diary_entry' ? 'success.entryUpdated' : 'success.entryAdded'));
				}
			},
			'chat.changeFailed'
		);
	}

	async decline(message: ChatMessage, action: ChatAction): Promise<void> {
		await this.#withAction(
			message,
			action,
			async (conversationId) => {
				this.#replace(
					message.messageId,
					await this.deps.api.confirmAiAction(conversationId, message.messageId, action.actionId, false)
				);
			},
			'chat.changeFailed'
		);
	}

	async undo(message: ChatMessage, action: ChatAction): Promise<void> {
		await this.#withAction(
			message,
			action,
			async (conversationId) => {
				const next = this.#replace(
					message.messageId,
					await this.deps.api.undoAiAction(conversationId, message.messageId, action.actionId)
				);
				this.#refreshAfterChange(action, next);
				this.deps.toast.success(this.deps.t('chat.change.undone'));
			},
			'chat.change.undoFailed'
		);
	}

	#go(route: string | null): void {
		if (route) this.deps.goto(route);
		else console.warn('Ignored an assistant link that names no page of the app');
	}

	async navigate(action: ChatAction): Promise<void> {
		switch (action.type) {
			case 'open_analysis':
				return this.#go(routes.analysis(action.value));
			case 'open_horse':
				return this.#go(routes.horse(action.value));
			case 'open_diary':
				return this.#go(routes.diary(action.value || this.horseId));
			case 'start_analysis':
				return this.#go(routes.newAnalysis(action.value ?? ''));
			case 'add_horse':
				this.#horsesBeforeAdding = this.deps.horses().map((h) => h.horseId);
				this.addingHorse = true;
				return;
			case 'open_document': {
				if (safeId(action.value) === null) return;
				try {
					await this.deps.openDocument(action.value.trim());
				} catch (error) {
					console.error('Could not open the document:', error);
					this.deps.toast.error(this.deps.t('documents.openFailed'));
				}
			}
		}
	}

	/** The horse editor reported the horses after adding one. */
	async horsesAdded(list: Horse[]): Promise<void> {
		const before = new Set(this.#horsesBeforeAdding);
		const added = list.find((h) => !before.has(h.horseId) && !h.isShared);
		await this.deps.refreshHorses().catch((error) => console.warn('Could not refresh the horses:', error));
		if (added) this.putHorseInContext(added.horseId);
	}
}
