// The assistant's small Markdown subset as blocks of typed text runs. The
// screen puts every run in as text, never as markup, so an answer cannot add
// elements, scripts or links of its own making.

export type Run =
	| { kind: 'text'; text: string }
	| { kind: 'bold'; text: string }
	| { kind: 'code'; text: string }
	| { kind: 'link'; text: string; url: string };

export type Block =
	| { kind: 'paragraph'; runs: Run[] }
	| { kind: 'heading'; runs: Run[] }
	| { kind: 'bullets'; items: Run[][] }
	| { kind: 'numbers'; items: Run[][] };

const BULLET = /^\s*[-*]\s+(.+)$/;
const NUMBERED = /^\s*\d+[.)]\s+(.+)$/;
const HEADING = /^\s*#{1,3}\s+(.+)$/;
// Bare web addresses only; the screen opens them in the system's browser.
const WEB_ADDRESS = /https?:\/\/[^\s<>"'`]+/gi;
const TRAILING = /[.,;:!?]+$/;

/** Plain text with its web addresses as link runs (a closing bracket or sentence mark at the end stays text). */
function linkRuns(text: string): Run[] {
	const runs: Run[] = [];
	let at = 0;
	for (const match of text.matchAll(WEB_ADDRESS)) {
		let url = match[0].replace(TRAILING, '');
		// "(see https://x.example/a)" keeps its bracket outside the address.
		while (url.endsWith(')') && (url.match(/\(/g)?.length ?? 0) < (url.match(/\)/g)?.length ?? 0))
			url = url.slice(0, -1);
		url = url.replace(TRAILING, '');
		if (!/^https?:\/\/[^/?#]/i.test(url)) continue;
		const start = match.index;
		if (start > at) runs.push({ kind: 'text', text: text.slice(at, start) });
		runs.push({ kind: 'link', text: url, url });
		at = start + url.length;
	}
	if (at < text.length) runs.push({ kind: 'text', text: text.slice(at) });
	return runs;
}

/** Bold between double asterisks and code between backticks; everything else plain. */
export function inlineRuns(text: string): Run[] {
	const runs: Run[] = [];
	const pattern = /\*\*([^*]+?)\*\*|`([^`]+)`/g;
	let at = 0;
	for (const match of text.matchAll(pattern)) {
		if (match.index > at) runs.push(...linkRuns(text.slice(at, match.index)));
		if (match[1] !== undefined) runs.push({ kind: 'bold', text: match[1] });
		else runs.push({ kind: 'code', text: match[2]! });
		at = match.index + match[0].length;
	}
	if (at < text.length) runs.push(...linkRuns(text.slice(at)));
	return runs;
}

export function formatChatContent(content: string | null | undefined): Block[] {
	const lines = String(content ?? '')
		.replace(/\r\n?/g, '\n')
		.split('\n');
	const blocks: Block[] = [];
	let paragraph: string[] = [];
	let list: { kind: 'bullets' | 'numbers'; items: Run[][] } | null = null;

	const endParagraph = () => {
		if (paragraph.length) blocks.push({ kind: 'paragraph', runs: inlineRuns(paragraph.join('\n')) });
		paragraph = [];
	};
	const endList = () => {
		if (list) blocks.push(list);
		list = null;
	};

	for (const line of lines) {
		if (!line.trim()) {
			endParagraph();
			endList();
			continue;
		}
		const bullet = BULLET.exec(line);
		const numbered = bullet ? null : NUMBERED.exec(line);
		if (bullet || numbered) {
			const kind = bullet ? 'bullets' : 'numbers';
			endParagraph();
			if (list && list.kind !== kind) endList();
			list ??= { kind, items: [] };
			list.items.push(inlineRuns((bullet ?? numbered)![1]!.trim()));
			continue;
		}
		const heading = HEADING.exec(line);
		if (heading) {
			endParagraph();
			endList();
			blocks.push({ kind: 'heading', runs: inlineRuns(heading[1]!.trim()) });
			continue;
		}
		endList();
		paragraph.push(line);
	}
	endParagraph();
	endList();
	return blocks;
}
