// The signed-in frame: sidebar, top bar, bell, user menu and the guide dialog.
export { default as AppTopbar } from './AppTopbar.svelte';
export { default as AppSidebar } from './AppSidebar.svelte';
export { default as NotificationBell } from './NotificationBell.svelte';
export { default as GuideTourDialog } from './GuideTourDialog.svelte';
export { provideSidebar, useSidebar, SidebarState } from './sidebar-state.svelte';
export { provideFrameServices, frameServices, type FrameServices } from './frame-services';
