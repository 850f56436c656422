// The old address of the wizard for one horse.
import { redirect } from '@sveltejs/kit';
import type { PageLoad } from './$types';

export const load: PageLoad = ({ params }) => {
	redirect(302, `/app/analyses/new?horse=${encodeURIComponent(params.id)}`);
};
