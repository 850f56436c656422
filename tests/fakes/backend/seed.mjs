// The demo data a local run starts with (`main.mjs --seed`, which scripts/run
// uses): one verified demo account, a few horses and analyses of it, and a
// welcome notification. Tests start without it unless they ask for it.
//
// Orion's walk also holds a generated result document and its pose overlay
// (results.mjs serves them), so its result page has data;
// no video is kept for it. Stella's trot holds a generated result document, and
// an analysis sent on the stand-in gets Orion's result when it completes.
//
// Later screens add their records here, in the shapes the page reads, so a
// first run shows something on every screen that has routes in the fake.

import { makeGaitResult } from '../../../tools/gen_gait_result.mjs';
import { makePoseOverlay } from '../../../tools/gen_pose_overlay.mjs';
import { analysisRunsControl } from './analysis-runs.mjs';
import { resultsControl } from './results.mjs';

export const DEMO_ACCOUNT = {
	userId: 'u-demo',
	email: 'demo@velmora.test',
	username: 'demo',
	password: 'Demo-Horse-1',
	firstName: 'Demo',
	lastName: 'Rider',
	isEmailVerified: true,
	requiresUsername: false,
	userRoles: []
};

export const DEMO_HORSES = [
	{ horseId: 'h-demo-1', name: 'Stella', breed: 'HANOVERIAN', color: 'Bay', gender: 'Mare',
		dateOfBirth: '2016-04-02', ownerId: 'u-demo', createdAt: '2025-01-02T10:00:00Z' },
	{ horseId: 'h-demo-2', name: 'Orion', breed: 'FRIESIAN', color: 'Black', gender: 'Stallion',
		dateOfBirth: '2013-06-18', ownerId: 'u-demo', createdAt: '2024-05-01T10:00:00Z' },
	{ horseId: 'h-demo-3', name: 'Pippa', breed: 'CONNEMARA', color: 'Grey', gender: 'Mare',
		dateOfBirth: '2019-03-11', ownerId: 'u-demo', createdAt: '2024-02-01T10:00:00Z' }
];

export const DEMO_ANALYSES = [
	{ analysisId: 'a-demo-1', horseId: 'h-demo-1', horseName: 'Stella', status: 'completed', gait: 'trot',
		createdAt: '2025-03-04T09:30:00Z', anomaliesDetected: 2, findingLevel: 'watch' },
	{ analysisId: 'a-demo-2', horseId: 'h-demo-2', horseName: 'Orion', status: 'completed', gait: 'walk',
		createdAt: '2025-03-02T14:10:00Z', anomaliesDetected: 2, findingLevel: 'watch' }
];

export const DEMO_NOTIFICATIONS = [
	{ notificationId: 'n-demo-1', title: 'Welcome to Velmora', message: 'This is the local stand-in back end with demo data.',
		type: 'system', isRead: false, createdAt: '2025-03-05T08:00:00Z' }
];

/** Puts the demo data into a fake session (the app's own session is ""). */
export function seedSession(session) {
	session.accounts.push({ ...DEMO_ACCOUNT });
	session.horses = DEMO_HORSES.map((h) => ({ ...h }));
	session.analyses = DEMO_ANALYSES.map((a) => ({ ...a }));
	session.notifications.push(...DEMO_NOTIFICATIONS.map((n) => ({ ...n })));
	const { result, overlay } = makePoseOverlay();
	const walk = DEMO_ANALYSES.find((a) => a.analysisId === 'a-demo-2');
	resultsControl(session, { analysis: { ...walk, userId: DEMO_ACCOUNT.userId, fps: 30, direction: 'right_to_left' }, result, overlay });
	// Stella's trot has a generated result document too (no overlay, no video).
	const trot = DEMO_ANALYSES.find((a) => a.analysisId === 'a-demo-1');
	resultsControl(session, { analysis: { ...trot, userId: DEMO_ACCOUNT.userId, fps: 30, direction: 'left_to_right' }, result: { gait: 'trot', ...makeGaitResult() } });
	// A video sent on the stand-in ends with the same generated result and overlay.
	analysisRunsControl(session, 'POST', { results: { result, overlay } });
	// Nobody reads mail from a stand-in: a new sign-up can sign in at once.
	session.autoVerify = true;
}

/** The lines a person needs to use the seeded fake. */
export function seedBanner(apiPort) {
	return [
		`Back end: the local stand-in (tests/fakes/backend) at http://localhost:${apiPort}/api, with demo data.`,
		`Sign in with the demo account: e-mail ${DEMO_ACCOUNT.email} (or username ${DEMO_ACCOUNT.username}), password ${DEMO_ACCOUNT.password}`,
		'New sign-ups on the stand-in are verified at once; its data lives only as long as the run.'
	];
}
