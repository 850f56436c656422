import { error } from '@sveltejs/kit';
import { isPlausibleHorseId } from '$lib/components/horse-page/horse-page';
import type { PageLoad } from './$types';

export const load: PageLoad = ({ params }) => {
	if (!params.id) error(404, 'Horse ID is required');
	// An identifier that could change the back end's request path never reaches a request.
	if (!isPlausibleHorseId(params.id)) error(404, 'Horse not found');
	return { horseId: params.id };
};
