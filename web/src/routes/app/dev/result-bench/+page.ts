import { error } from '@sveltejs/kit';
import { BUILD_PROFILE } from '$lib/config';

// The result page benchmark's baseline, for the test builds only.
export function load() {
	if (BUILD_PROFILE !== 'test') error(404, 'Not Found');
}
