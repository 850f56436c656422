// Unexpected errors of a load or a render go to the console and show as
// "Internal Error"; a path without a route shows "Not Found".
import type { HandleClientError } from '@sveltejs/kit';
import { BUILD_PROFILE } from '$lib/config';

// Test builds let the end-to-end suite reach the page's services.
if (BUILD_PROFILE === 'test') {
	void import('$lib/testing/e2e-hooks').then((hooks) => hooks.installE2eHooks());
}

export const handleError: HandleClientError = ({ error, status, message }) => {
	if (status === 404) return { message: 'Not Found' };
	console.error('Unexpected error while loading or rendering the page:', error, message);
	return { message: 'Internal Error' };
};
