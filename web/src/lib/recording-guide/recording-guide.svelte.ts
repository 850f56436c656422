// `RecordingGuide`: ten recording tips and, once per account, the seven-question
// quiz. The wizard opens it forced the first time a user reaches its add-video
// step (or until that user has finished the quiz); the tips button opens it
// without the quiz. Every operation belongs to the account it was opened for:
// after a sign-out or a switch of user it only closes, and marks nothing.
import { activeCatalogue, englishCatalogue, fillPlaceholders, lookupText, type MessageCatalogue } from '$lib/i18n';
import { appPreferences } from '$lib/preferences/app-preferences';
import { currentAccountGeneration, getCurrentUserId, isAccountGenerationCurrent } from '$lib/api/session-link';
import { recordAnalysisQuizResult } from '$lib/telemetry/analysis-funnel';
import { analysisQuizQuestions, isAnalysisQuizCompleted, markAnalysisQuizCompleted } from './quiz';

export const VIDEO_GUIDE_SEEN_KEY = 'velmora_video_guide_seen';

export const RECORDING_TIP_IDS = [
	'bothDirections',
	'duration',
	'phonePosition',
	'lighting',
	'background',
	'tripod',
	'horseInFrame',
	'walkStraight',
	'avoidZoom',
	'noOtherHorses'
] as const;
export type RecordingTipId = (typeof RECORDING_TIP_IDS)[number];

export interface RecordingTip {
	id: RecordingTipId;
	title: string;
	doText: string;
	dontText: string;
}

export type GuidePhase = 'tour' | 'quiz-intro' | 'quiz';
export type QuizAnswer = 0 | 1 | null;

function readSeenFlag(): boolean {
	try {
		return localStorage.getItem(VIDEO_GUIDE_SEEN_KEY) === 'true';
	} catch {
		return false;
	}
}

function setSeenFlag(): void {
	try {
		localStorage.setItem(VIDEO_GUIDE_SEEN_KEY, 'true');
	} catch {
		// the preferences file still records it
	}
}

export class RecordingGuideState {
	isOpen = $state(false);
	forced = $state(false);
	currentStepIndex = $state(0);
	phase = $state<GuidePhase>('tour');
	quizRequired = $state(false);
	checkingQuiz = $state(false);
	quizIndex = $state(0);
	answers = $state<QuizAnswer[]>(analysisQuizQuestions.map(() => null));
	quizStartedAt = 0;
	generation = 0;
	owner: string | null = null;
	accountSession = -1;
	get #catalogue(): MessageCatalogue {
		return activeCatalogue.current;
	}

	/** Dotted-key lookup in the current catalogue, then English, else the key. */
	t = (key: string, params?: Record<string, string | number>): string => {
		const text = lookupText(this.#catalogue, key) ?? lookupText(englishCatalogue, key) ?? key;
		return params ? fillPlaceholders(text, params) : text;
	};

	readonly steps: RecordingTip[] = $derived(
		RECORDING_TIP_IDS.map((id) => ({
			id,
			title: this.t(`analysis.tips.${id}.title`),
			doText: this.t(`analysis.tips.${id}.do`),
			dontText: this.t(`analysis.tips.${id}.dont`)
		}))
	);
	readonly totalSteps = RECORDING_TIP_IDS.length;
	readonly quizTotal = analysisQuizQuestions.length;

	get currentStep(): RecordingTip {
		return this.steps[this.currentStepIndex]!;
	}
	get currentIndex(): number {
		return this.currentStepIndex;
	}
	get isFirstStep(): boolean {
		return this.currentStepIndex === 0;
	}
	get isLastStep(): boolean {
		return this.currentStepIndex === this.totalSteps - 1;
	}
	get guideTitle(): string {
		return this.t('analysis.tips.sectionTitle');
	}
	get progress(): number {
		return ((this.currentStepIndex + 1) / this.totalSteps) * 100;
	}
	get quizQuestion() {
		return analysisQuizQuestions[this.quizIndex]!;
	}
	get selectedAnswer(): QuizAnswer {
		return this.answers[this.quizIndex] ?? null;
	}
	get answerCorrect(): boolean {
		return this.selectedAnswer !== null && this.selectedAnswer === this.quizQuestion.correctOption;
	}

	/** The dialog's two-way open flag: closing it from outside is a close, unless forced. */
	get opened(): boolean {
		return this.isOpen;
	}
	set opened(value: boolean) {
		if (value) this.isOpen = true;
		else if (!this.forced) this.close();
	}

	accountIsCurrent(): boolean {
		return this.owner !== null && getCurrentUserId() === this.owner && isAccountGenerationCurrent(this.accountSession);
	}

	needsQuiz(): boolean {
		return this.accountIsCurrent() && !isAnalysisQuizCompleted(this.owner!);
	}

	prepare(): number {
		this.owner = getCurrentUserId();
		this.accountSession = currentAccountGeneration();
		this.currentStepIndex = 0;
		this.phase = 'tour';
		this.quizRequired = false;
		this.quizIndex = 0;
		this.answers = analysisQuizQuestions.map(() => null);
		this.quizStartedAt = 0;
		this.generation += 1;
		return this.generation;
	}

	async hasSeenGuide(): Promise<boolean> {
		try {
			if (readSeenFlag()) {
				void appPreferences.save({ hasSeenVideoGuide: true }).catch(() => {});
				return true;
			}
			if ((await appPreferences.read()).hasSeenVideoGuide === true) {
				setSeenFlag();
				return true;
			}
			return false;
		} catch {
			return readSeenFlag();
		}
	}

	markAsSeen(): void {
		setSeenFlag();
		void appPreferences
			.save({ hasSeenVideoGuide: true })
			.catch((error) => console.error('Failed to save video guide preference:', error));
	}

	openIfFirstTime = async (): Promise<void> => {
		if (this.isOpen || this.checkingQuiz) return;
		const g = this.prepare();
		this.checkingQuiz = true;
		const seen = await this.hasSeenGuide();
		if (this.generation !== g) return;
		if (!this.accountIsCurrent()) {
			this.dismiss();
			return;
		}
		this.checkingQuiz = false;
		this.quizRequired = this.needsQuiz();
		if (!seen || this.quizRequired) {
			this.forced = true;
			this.isOpen = true;
		}
	};

	open = (): void => {
		this.prepare();
		this.checkingQuiz = false;
		this.forced = false;
		this.isOpen = true;
	};

	close = (): void => {
		if (this.accountIsCurrent()) this.markAsSeen();
		this.dismiss();
	};

	dismiss = (): void => {
		this.generation += 1;
		this.isOpen = false;
		this.forced = false;
		this.checkingQuiz = false;
		this.quizRequired = false;
		this.phase = 'tour';
	};

	next = (): void => {
		if (this.currentStepIndex < this.totalSteps - 1) this.currentStepIndex += 1;
	};

	previous = (): void => {
		if (this.currentStepIndex > 0) this.currentStepIndex -= 1;
	};

	restart = (): void => {
		this.currentStepIndex = 0;
		this.phase = 'tour';
	};

	finishTour = (): void => {
		if (this.checkingQuiz || !this.isLastStep) return;
		if (!this.accountIsCurrent()) {
			this.dismiss();
			return;
		}
		this.markAsSeen();
		if (this.quizRequired) this.phase = 'quiz-intro';
		else this.close();
	};

	startQuiz = (): void => {
		if (this.phase !== 'quiz-intro' || !this.accountIsCurrent()) return;
		this.phase = 'quiz';
		this.quizStartedAt = Date.now();
	};

	answerQuiz = (option: number): void => {
		if (!this.accountIsCurrent() || this.phase !== 'quiz' || this.selectedAnswer !== null) return;
		if (option !== 0 && option !== 1) return;
		const next = [...this.answers];
		next[this.quizIndex] = option;
		this.answers = next;
	};

	nextQuestion = (): void => {
		if (!this.accountIsCurrent() || this.phase !== 'quiz' || this.selectedAnswer === null) return;
		if (this.quizIndex < this.quizTotal - 1) {
			this.quizIndex += 1;
			return;
		}
		const owner = this.owner!;
		markAnalysisQuizCompleted(owner);
		const wrong = analysisQuizQuestions.filter((q, i) => this.answers[i] !== q.correctOption).map((q) => q.id);
		void recordAnalysisQuizResult(owner, {
			score: this.quizTotal - wrong.length,
			total: this.quizTotal,
			wrong,
			seconds: Math.round((Date.now() - this.quizStartedAt) / 1000)
		});
		this.close();
	};

	/** "Tip {current} of {total}". */
	get tipProgressText(): string {
		return this.t('guideTour.tipProgress', { current: this.currentStepIndex + 1, total: this.totalSteps });
	}
}

export const RecordingGuide = new RecordingGuideState();
