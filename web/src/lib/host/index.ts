// The only way page modules reach the host.
export { invoke, transformCallback, convertFileSrc, Channel } from './core';
export type { InvokeArgs, InvokeOptions } from './core';
export { listen, once, emit, unlisten } from './event';
export type { HostEvent, EventCallback, UnlistenFn } from './event';
export { mediaSrcForPath, attachLocalVideo } from './media';
export type { LocalVideoSource } from './media';
