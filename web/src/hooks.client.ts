import { BUILD_PROFILE } from '$lib/config';

// Test builds let the end-to-end suite reach the page's services.
if (BUILD_PROFILE === 'test') {
	void import('$lib/testing/e2e-hooks').then((hooks) => hooks.installE2eHooks());
}
