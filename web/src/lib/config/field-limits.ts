// Maximum input lengths shared by the page's forms.
export const FIELD_LIMITS = {
	email: 100,
	username: 50,
	personName: 50,
	emailOrUsername: 255,
	horseOfTheWeekNotes: 500,
	notificationTitle: 200,
	notificationMessage: 500,
	horseName: 60,
	horseUeln: 15,
	horseMicrochip: 15,
	horseOwnerName: 100,
	horseDisease: 200,
	horseDescription: 2000,
	diaryField: 1000,
	documentName: 160
} as const;

export type FieldLimitName = keyof typeof FIELD_LIMITS;
