import { error } from '@sveltejs/kit';
import { BUILD_PROFILE } from '$lib/config';

// A page of the result charts, fed by the fake back end, for the test builds' end-to-end runs and benchmarks only.
export function load() {
	if (BUILD_PROFILE !== 'test') error(404, 'Not Found');
}
