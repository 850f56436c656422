// The summary the assistant keeps of a horse's diary (read-only here; the
// assistant writes it).
import { apiRequestData } from '$lib/api/session-link';
import { apiPath } from '$lib/api/api-path';

export interface HorseAiMemory {
	diarySummary: string | null;
	updatedAt: string | null;
}

export async function getHorseAiMemory(horseId: string): Promise<HorseAiMemory> {
	const reply = await apiRequestData<Partial<HorseAiMemory>>(apiPath`/horses/${horseId}/ai-memory`);
	return {
		diarySummary: typeof reply?.diarySummary === 'string' && reply.diarySummary.trim() ? reply.diarySummary : null,
		updatedAt: typeof reply?.updatedAt === 'string' ? reply.updatedAt : null
	};
}
