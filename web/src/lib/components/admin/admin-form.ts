// The administration page's rules: who may use it, and the checks of its form.
import type { UserProfile } from '$lib/services/session';

export const ADMIN_ROLES = ['Admin', 'SuperAdmin'] as const;

const GUID = /^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$/i;

/** True when a role of the profile is named Admin or SuperAdmin. */
export function isAdministrator(profile: Pick<UserProfile, 'userRoles'> | null | undefined): boolean {
	const roles = profile?.userRoles;
	if (!Array.isArray(roles)) return false;
	return roles.some((role) => {
		const name = (role as { roleName?: unknown } | null)?.roleName;
		return typeof name === 'string' && (ADMIN_ROLES as readonly string[]).includes(name);
	});
}

export interface AdminFormValues {
	horseId: string;
	weekStartDate: string;
}

export type AdminFieldErrors = Partial<Record<'horseId' | 'weekStartDate', string>>;

/** Catalogue keys of the field errors; empty when the form may be sent. */
export function validateAdminForm(values: AdminFormValues): AdminFieldErrors {
	const errors: AdminFieldErrors = {};
	if (values.horseId.trim() === '') errors.horseId = 'admin.errors.horseIdRequired';
	// The value as typed: a blank before or after the GUID is refused.
	else if (!GUID.test(values.horseId)) errors.horseId = 'admin.errors.invalidGuid';
	if (values.weekStartDate === '') errors.weekStartDate = 'admin.errors.weekDateRequired';
	return errors;
}

/** The text of a failed selection: the error's own, else the catalogue's. */
export function selectionErrorText(error: unknown, fallback: string): string {
	const message = error instanceof Error ? error.message : (error as { message?: unknown } | null)?.message;
	return typeof message === 'string' && message.trim() !== '' ? message : fallback;
}
