export { deepLinkTarget, isShareToken } from './routing';
export { handleDeepLink, receiveDeepLink, watchDeepLinks } from './handle';
export { default as DeepLinkListener } from './DeepLinkListener.svelte';
