import { error } from '@sveltejs/kit';
import { BUILD_PROFILE } from '$lib/config';

// The video editor on its own, for the test builds' end-to-end runs only.
export function load() {
	if (BUILD_PROFILE !== 'test') error(404, 'Not Found');
}
