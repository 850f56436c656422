// The assistant chat's pure rules: its formatting, opening texts, photo limits
// and scale, and the routes its actions may open.
import { describe, expect, it } from 'vitest';
import { formatChatContent, type Block, type Run } from './chat-format';
import {
	actionHorseId,
	focusTopicOf,
	greetingPart,
	inAppRoute,
	messageTooLong,
	openingParts,
	openingVariant,
	photoRefusal,
	photosThatFit,
	routes,
	scaledSize
} from './chat-rules';

const text = (t: string): Run => ({ kind: 'text', text: t });

describe('formatting of the assistant’s text', () => {
	it.each<[string, string, Block[]]>([
		['a plain line', 'Hello', [{ kind: 'paragraph', runs: [text('Hello')] }]],
		[
			'lines joined into one paragraph with their breaks, a blank line between paragraphs',
			'one\r\ntwo\n\nthree',
			[
				{ kind: 'paragraph', runs: [text('one\ntwo')] },
				{ kind: 'paragraph', runs: [text('three')] }
			]
		],
		[
			'a "1)" line then a "-" line: a numbered list of one item, then a bulleted list of one item',
			'1) first\n- second',
			[
				{ kind: 'numbers', items: [[text('first')]] },
				{ kind: 'bullets', items: [[text('second')]] }
			]
		],
		[
			'items of one kind with "*", "-" and "2." in one list each',
			'  * a\n- b\n\n2. c\n10) d',
			[
				{ kind: 'bullets', items: [[text('a')], [text('b')]] },
				{ kind: 'numbers', items: [[text('c')], [text('d')]] }
			]
		],
		[
			'headings of one to three "#", four are text',
			'# One\n### Three\n#### Four',
			[
				{ kind: 'heading', runs: [text('One')] },
				{ kind: 'heading', runs: [text('Three')] },
				{ kind: 'paragraph', runs: [text('#### Four')] }
			]
		],
		[
			'bold and code within a block; a lone asterisk stays',
			'**Trot** and `legReach` at 3 * 2',
			[
				{
					kind: 'paragraph',
					runs: [{ kind: 'bold', text: 'Trot' }, text(' and '), { kind: 'code', text: 'legReach' }, text(' at 3 * 2')]
				}
			]
		],
		[
			'markup stays text',
			'<img src=x onerror=alert(1)> **<b>x</b>**',
			[{ kind: 'paragraph', runs: [text('<img src=x onerror=alert(1)> '), { kind: 'bold', text: '<b>x</b>' }] }]
		],
		[
			'a web address becomes a link without its closing mark; other schemes stay text',
			'See https://example.com/a?b=1. Or (https://x.example/p) javascript:alert(1)',
			[
				{
					kind: 'paragraph',
					runs: [
						text('See '),
						{ kind: 'link', text: 'https://example.com/a?b=1', url: 'https://example.com/a?b=1' },
						text('. Or ('),
						{ kind: 'link', text: 'https://x.example/p', url: 'https://x.example/p' },
						text(') javascript:alert(1)')
					]
				}
			]
		],
		['nothing', '', []]
	])('%s', (_name, content, blocks) => {
		expect(formatChatContent(content)).toEqual(blocks);
	});
});

describe('opening texts', () => {
	it.each([
		[0, 'night'],
		[4, 'night'],
		[5, 'morning'],
		[11, 'morning'],
		[12, 'afternoon'],
		[17, 'afternoon'],
		[18, 'evening'],
		[22, 'evening'],
		[23, 'night']
	])('at %i o’clock the greeting is "%s"', (hour, part) => {
		expect(greetingPart(hour)).toBe(part);
	});

	it.each([
		['the first UTC day', 0, 1],
		['the last millisecond of that day', 86399999, 1],
		['the next day', 86400000, 2],
		['five days on, back to the first', 5 * 86400000, 1],
		['a day before 1970', -1, 2],
		['19 December 2026', Date.UTC(2026, 11, 19, 12), (Math.floor(Date.UTC(2026, 11, 19) / 86400000) % 5) + 1]
	])('the variant of %s', (_name, epoch, variant) => {
		expect(openingVariant(epoch)).toBe(variant);
	});

	it('builds the keys of the three openings', () => {
		const evening = new Date(2026, 11, 19, 20, 0);
		expect(openingParts('default', evening)).toEqual({
			greeting: 'chat.greeting.evening',
			body: `chat.openingVariant${openingVariant(evening.getTime())}`
		});
		expect(openingParts('analysis', evening).body).toBe('chat.analysisOpening');
		expect(openingParts('horse', new Date(2026, 0, 1, 7)).greeting).toBe('chat.greeting.morning');
	});

	it.each([
		['joints', 'joints'],
		['headBobbing', 'headBobbing'],
		['gait', 'summary'],
		[null, 'summary']
	])('the topic %s is sent as %s', (topic, sent) => {
		expect(focusTopicOf(topic)).toBe(sent);
	});
});

describe('photos and message limits', () => {
	it.each([
		['a wide 6000×4000 photo', 6000, 4000, 1536, 1024],
		['a tall one', 3000, 4500, 1024, 1536],
		['one already small enough is never enlarged', 800, 600, 800, 600],
		['exactly at the limit', 1536, 1536, 1536, 1536],
		['a thin strip keeps at least one pixel', 10000, 2, 1536, 1]
	])('%s', (_name, w, h, width, height) => {
		expect(scaledSize(w, h)).toEqual({ width, height });
	});

	it.each([
		['image/jpeg', 1000, null],
		['image/heic', 1000, null],
		['image/gif', 1000, 'chat.imageFormat'],
		['', 1000, 'chat.imageFormat'],
		['image/png', 5242880, null],
		['image/png', 5242881, 'chat.imageSize']
	])('a %s file of %i bytes: %s', (type, size, refusal) => {
		expect(photoRefusal({ type, size })).toBe(refusal);
	});

	it.each([
		[5, 0, 3, true],
		[1, 2, 1, false],
		[2, 2, 1, true],
		[1, 3, 0, true]
	])('%i chosen beside %i attached: %i taken, left over %s', (chosen, attached, taken, leftOver) => {
		const result = photosThatFit(
			Array.from({ length: chosen }, (_, i) => i),
			attached
		);
		expect(result.taken).toHaveLength(taken);
		expect(result.leftOver).toBe(leftOver);
	});

	it('refuses a message over 4,000 characters once trimmed', () => {
		expect(messageTooLong('x'.repeat(4000))).toBe(false);
		expect(messageTooLong(`  ${'x'.repeat(4000)}  `)).toBe(false);
		expect(messageTooLong('x'.repeat(4001))).toBe(true);
	});
});

describe('routes the assistant’s actions open', () => {
	it.each([
		['an analysis id', routes.analysis('a-1'), '/app/analyses/a-1'],
		['a parent step', routes.analysis('../x'), null],
		['a dot segment', routes.horse('..'), null],
		['another origin', routes.analysis('//evil.example'), null],
		[
			'a script address, encoded into a segment',
			routes.analysis('javascript:alert(1)'),
			'/app/analyses/javascript%3Aalert(1)'
		],
		['a query and fragment, encoded', routes.horse('h?tab=x#y'), '/app/horses/h%3Ftab%3Dx%23y'],
		['a backslash', routes.horse('..\\admin'), null],
		['a control character', routes.horse('h\n1'), null],
		['not a text', routes.horse(42), null],
		['the diary of a horse', routes.diary('h 1'), '/app/horses/h%201?tab=diary'],
		['a new analysis for a horse', routes.newAnalysis('h&x=1'), '/app/analyses/new?horse=h%26x%3D1'],
		['a new analysis without one', routes.newAnalysis(''), '/app/analyses/new'],
		['the chat about a horse', routes.chatAbout('h1'), '/app/chat?horseId=h1']
	])('%s', (_name, route, expected) => {
		expect(route).toBe(expected);
	});

	it.each([
		['/app/horses', '/app/horses'],
		['/app/../etc', null],
		['//evil.example/app/x', null],
		['https://evil.example/app', null],
		['javascript:alert(1)', null],
		['/application', null]
	])('%s stays an app route: %s', (path, expected) => {
		expect(inAppRoute(path)).toBe(expected);
	});

	it('takes a change’s horse from its value, else from the message', () => {
		const action = { actionId: 'a', type: 'create_diary_entry', value: '{"horseId":"h2"}' };
		expect(actionHorseId(action, { horseId: 'h1' })).toBe('h2');
		expect(actionHorseId({ ...action, value: 'not json' }, { horseId: 'h1' })).toBe('h1');
		expect(actionHorseId({ ...action, value: '[]' }, { horseId: null })).toBeNull();
	});
});
