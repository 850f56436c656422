// The eleven-step guide tour: opens by itself once, the first time a user
// reaches the signed-in area on this device (forced: only "Get started" ends
// it), and again whenever the home page asks. Seen is recorded twice, in local
// storage and in the preferences file, and either record is enough.
import { activeCatalogue, lookupText, fillPlaceholders, type MessageCatalogue } from '$lib/i18n';
import { appPreferences } from './app-preferences';

export const FIRST_LAUNCH_KEY = 'velmora_app_first_launch';

export const GUIDE_STEP_IDS = [
	'welcome',
	'horses',
	'createAnalysis',
	'results',
	'compare',
	'diary',
	'files',
	'aiChat',
	'sharing',
	'notifications',
	'ready'
] as const;
export type GuideStepId = (typeof GUIDE_STEP_IDS)[number];

export interface GuideStep {
	id: GuideStepId;
	title: string;
	description: string;
}

export function buildGuideSteps(catalogue: MessageCatalogue): GuideStep[] {
	return GUIDE_STEP_IDS.map((id) => {
		const group = `guideTour.${id}`;
		return {
			id,
			title: lookupText(catalogue, `${group}.title`) ?? `${group}.title`,
			description: lookupText(catalogue, `${group}.description`) ?? lookupText(catalogue, `${group}.subtitle`) ?? ''
		};
	});
}

function readFlag(): string | null {
	try {
		return localStorage.getItem(FIRST_LAUNCH_KEY);
	} catch {
		return null;
	}
}

function setFlag(): void {
	try {
		localStorage.setItem(FIRST_LAUNCH_KEY, 'true');
	} catch {
		// the file still records it
	}
}

class GuideTourStore {
	opened = $state(false);
	#forced = $state(false);
	#index = $state(0);
	get #catalogue(): MessageCatalogue {
		return activeCatalogue.current;
	}
	#checkedThisSession = false;

	readonly steps = $derived(buildGuideSteps(this.#catalogue));
	readonly totalSteps = GUIDE_STEP_IDS.length;

	get forced(): boolean {
		return this.#forced;
	}
	get currentIndex(): number {
		return this.#index;
	}
	get currentStep(): GuideStep | undefined {
		return this.steps[this.#index];
	}
	get isFirstStep(): boolean {
		return this.#index === 0;
	}
	get isLastStep(): boolean {
		return this.#index === this.totalSteps - 1;
	}
	get guideTitle(): string {
		return lookupText(this.#catalogue, 'guideTour.title') ?? 'guideTour.title';
	}
	get progress(): number {
		return ((this.#index + 1) / this.totalSteps) * 100;
	}
	/** "Step {current} of {total}" in the current language. */
	get stepProgressText(): string {
		const template = lookupText(this.#catalogue, 'guideTour.stepProgress') ?? 'guideTour.stepProgress';
		return fillPlaceholders(template, { current: this.#index + 1, total: this.totalSteps });
	}

	open = (): void => {
		this.#index = 0;
		this.#forced = false;
		this.opened = true;
	};

	close = async (): Promise<void> => {
		this.opened = false;
		this.#forced = false;
		try {
			await this.markAsSeen();
		} catch (error) {
			console.error('Failed to mark guide as seen on close:', error);
		}
	};

	next = (): void => {
		if (!this.isLastStep) this.#index += 1;
	};

	previous = (): void => {
		if (!this.isFirstStep) this.#index -= 1;
	};

	restart = (): void => {
		this.#index = 0;
		this.opened = true;
		this.#forced = false;
	};

	hasSeenGuide = async (): Promise<boolean> => {
		try {
			if (readFlag() === 'true') {
				void appPreferences.save({ hasSeenGuide: true }).catch(() => {});
				return true;
			}
			if ((await appPreferences.read()).hasSeenGuide === true) {
				setFlag();
				return true;
			}
			return false;
		} catch (error) {
			console.error('Failed to check guide status:', error);
			return readFlag() === 'true';
		}
	};

	markAsSeen = async (): Promise<void> => {
		setFlag();
		try {
			await appPreferences.save({ hasSeenGuide: true });
		} catch (error) {
			console.error('Failed to save guide preference to file:', error);
		}
	};

	openIfFirstTime = async (): Promise<void> => {
		if (this.#checkedThisSession) return;
		this.#checkedThisSession = true;
		if (await this.hasSeenGuide()) return;
		this.#index = 0;
		this.#forced = true;
		this.opened = true;
		// Marked at once, so the tour never opens by itself twice, even when the
		// application is closed half-way through it.
		try {
			await this.markAsSeen();
		} catch (error) {
			console.error('Failed to mark guide as seen:', error);
		}
	};

	/** Tests only: as at a fresh page load. */
	resetForTests(): void {
		this.opened = false;
		this.#forced = false;
		this.#index = 0;
		this.#checkedThisSession = false;
	}
}

export type { GuideTourStore };

export const guideTourStore = new GuideTourStore();
