export { deepLinkTarget, isShareToken } from './routing';
export { handleDeepLink } from './handle';
export { default as DeepLinkListener } from './DeepLinkListener.svelte';
