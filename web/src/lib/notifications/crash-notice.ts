// The quiet note, on the start after a crash of the host, that the app had
// closed unexpectedly. The error reporter takes the host's crash record once,
// so the note shows once per crash. It waits until the boot splash is gone:
// under the splash nobody would read it.
import { toast } from 'svelte-sonner';
import { currentLanguage, isSupportedLanguage, type LanguageCode } from '$lib/i18n';

export const CRASH_NOTICE_ID = 'native-crash-notice';
export const CRASH_NOTICE_DURATION_MS = 10_000;
const SPLASH_ID = 'app-splash';
const SPLASH_WAIT_LIMIT_MS = 30_000;

// Kept here rather than in the shared catalogues: one note, read once.
const TEXTS: Record<LanguageCode, { title: string; description: string }> = {
	en: {
		title: 'Velmora closed unexpectedly last time',
		description: 'A crash report goes to our team so we can fix it.'
	},
	de: {
		title: 'Velmora wurde beim letzten Mal unerwartet beendet',
		description: 'Ein Absturzbericht geht an unser Team, damit wir den Fehler beheben können.'
	},
	fr: {
		title: 'Velmora s’est fermé de manière inattendue la dernière fois',
		description: 'Un rapport de plantage est envoyé à notre équipe pour que nous puissions corriger le problème.'
	},
	it: {
		title: 'L’ultima volta Velmora si è chiuso in modo imprevisto',
		description: 'Un rapporto sull’arresto anomalo viene inviato al nostro team per risolvere il problema.'
	},
	es: {
		title: 'Velmora se cerró inesperadamente la última vez',
		description: 'Se envía un informe del fallo a nuestro equipo para que podamos solucionarlo.'
	},
	nl: {
		title: 'Velmora is de vorige keer onverwacht afgesloten',
		description: 'Er gaat een crashrapport naar ons team, zodat we het kunnen oplossen.'
	},
	pt: {
		title: 'O Velmora fechou inesperadamente da última vez',
		description: 'Um relatório de falha é enviado à nossa equipa para que possamos corrigir o problema.'
	},
	sv: {
		title: 'Velmora stängdes oväntat förra gången',
		description: 'En kraschrapport skickas till vårt team så att vi kan åtgärda felet.'
	},
	pl: {
		title: 'Velmora została ostatnio nieoczekiwanie zamknięta',
		description: 'Raport o awarii trafia do naszego zespołu, abyśmy mogli naprawić błąd.'
	},
	no: {
		title: 'Velmora ble uventet avsluttet forrige gang',
		description: 'En krasjrapport sendes til teamet vårt, slik at vi kan rette feilen.'
	},
	da: {
		title: 'Velmora lukkede uventet sidste gang',
		description: 'En nedbrudsrapport sendes til vores team, så vi kan rette fejlen.'
	}
};

export function crashNoticeTexts(language: string): { title: string; description: string } {
	return TEXTS[isSupportedLanguage(language) ? language : 'en'];
}

function whenSplashIsGone(): Promise<void> {
	return new Promise((resolve) => {
		if (!document.getElementById(SPLASH_ID)) return resolve();
		const observer = new MutationObserver(() => {
			if (document.getElementById(SPLASH_ID)) return;
			observer.disconnect();
			clearTimeout(limit);
			resolve();
		});
		const limit = setTimeout(() => {
			observer.disconnect();
			resolve();
		}, SPLASH_WAIT_LIMIT_MS);
		observer.observe(document.body, { childList: true, subtree: true });
	});
}

/** Shows the note (a plain toast, no error colours) once the splash is gone. */
export async function showCrashNotice(): Promise<void> {
	await whenSplashIsGone();
	const { title, description } = crashNoticeTexts(currentLanguage.current);
	toast(title, { id: CRASH_NOTICE_ID, description, duration: CRASH_NOTICE_DURATION_MS });
}
