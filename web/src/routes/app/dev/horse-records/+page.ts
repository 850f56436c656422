import { error } from '@sveltejs/kit';
import { BUILD_PROFILE } from '$lib/config';

// The diary and expenses tabs of a horse, for the test builds' end-to-end runs only.
export function load() {
	if (BUILD_PROFILE !== 'test') error(404, 'Not Found');
}
