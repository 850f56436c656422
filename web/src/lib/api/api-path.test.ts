import { describe, expect, it } from 'vitest';
import { apiPath, hasDotSegment, INVALID_IDENTIFIER } from './api-path';

describe('apiPath', () => {
	it.each([
		['a plain id', apiPath`/horses/${'h-1'}/diaries`, '/horses/h-1/diaries'],
		['an id that climbs', apiPath`/horses/${'../users/me'}`, '/horses/..%2Fusers%2Fme'],
		['slashes, query and fragment', apiPath`/horses/${'a/b?c=1#d'}/shares`, '/horses/a%2Fb%3Fc%3D1%23d/shares'],
		['an encoded climb stays encoded', apiPath`/horses/${'%2e%2e'}`, '/horses/%252e%252e'],
		['blanks and non-ASCII', apiPath`/users/${'Åsa Berg'}`, '/users/%C3%85sa%20Berg'],
		['dots inside an id', apiPath`/horse-documents/${'v1.2..3'}`, '/horse-documents/v1.2..3'],
		['two ids', apiPath`/horses/${'h 1'}/shares/${'s&2'}`, '/horses/h%201/shares/s%262'],
		['a number', apiPath`/analyses/${42}/pose`, '/analyses/42/pose'],
		[
			'a value after the "?"',
			apiPath`/analyses/${'a'}/angle-image?foot=${'LF&x=1'}&index=${0}`,
			'/analyses/a/angle-image?foot=LF%26x%3D1&index=0'
		],
		['an empty value after the "?"', apiPath`/search?q=${''}`, '/search?q='],
		[
			'a whole query',
			apiPath`/analyses?${new URLSearchParams({ page: '2', horse: 'a b' })}`,
			'/analyses?page=2&horse=a+b'
		]
	])('%s', (_name, built, expected) => {
		expect(built).toBe(expected);
	});

	it.each([
		['".."', () => apiPath`/horses/${'..'}/diaries`],
		['"."', () => apiPath`/horses/${'.'}`],
		['an empty id', () => apiPath`/horses/${''}/shares`],
		['undefined', () => apiPath`/horses/${undefined}`],
		['null', () => apiPath`/users/${null}/password`],
		['an object', () => apiPath`/horses/${{ toString: () => '../users/me' }}`],
		['NaN', () => apiPath`/analyses/${Number.NaN}`],
		['a query in the path', () => apiPath`/horses/${new URLSearchParams({ a: '1' })}`]
	])('refuses %s', (_name, build) => {
		expect(build).toThrow(INVALID_IDENTIFIER);
	});
});

describe('hasDotSegment', () => {
	it.each([
		['/horses/h-1', false],
		['/horses/..%2Fusers', false],
		['/horses/v1..2', false],
		['/horses?next=../x', false],
		['/horses/../users/me', true],
		['/horses/./x', true],
		['/horses/%2e%2E/users/me', true],
		['/horses/.%2e', true],
		['/horses/..', true],
		['/horses/..?x=1', true]
	])('%s -> %s', (path, expected) => {
		expect(hasDotSegment(path)).toBe(expected);
	});
});
