// The signed-in user's profile photo as every avatar shows it: its address and
// a stamp that asks each avatar to download it again.

export class UserImageStore {
	imageUrl = $state('');
	refreshTrigger = $state(0);

	setImageUrl = (imageUrl: string): void => {
		this.imageUrl = imageUrl;
	};

	triggerRefresh = (): void => {
		this.refreshTrigger = Date.now();
	};

	reset = (): void => {
		this.imageUrl = '';
		this.refreshTrigger = 0;
	};
}

export const userImageStore = new UserImageStore();
