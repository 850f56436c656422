import { error } from '@sveltejs/kit';
import { BUILD_PROFILE } from '$lib/config';

// The analysis video player on a local clip, for the test builds' end-to-end runs and benchmarks only.
export function load() {
	if (BUILD_PROFILE !== 'test') error(404, 'Not Found');
}
