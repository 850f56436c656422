import { error } from '@sveltejs/kit';
import { checkCompareRoute } from '$lib/components/compare/compare-page';
import type { PageLoad } from './$types';

export const load: PageLoad = ({ params, url }) => {
	const checked = checkCompareRoute(params.id, url.searchParams.get('ids'));
	if ('status' in checked) error(checked.status, checked.message);
	return checked;
};
