// Types of builtins.mjs.
export declare function makeJwt(claims: Record<string, unknown>): string;
